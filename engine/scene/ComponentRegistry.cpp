/*
 * Keeps one process-wide map from type name to factory; registering a name again replaces its
 * earlier factory.
 */
#include "engine/scene/ComponentRegistry.h"

#include <map>

namespace engine {

namespace {
// Built on first use, so registrations from static initialisers elsewhere find the map ready in
// whatever order they run.
std::map<std::string, ComponentRegistry::Factory>& Factories() {
    static std::map<std::string, ComponentRegistry::Factory> factories;
    return factories;
}
} // namespace

void ComponentRegistry::Register(const std::string& typeName, Factory factory) {
    Factories()[typeName] = std::move(factory);
}

std::shared_ptr<Component> ComponentRegistry::Create(const std::string& typeName) {
    auto it = Factories().find(typeName);
    return it == Factories().end() ? nullptr : it->second();
}

bool ComponentRegistry::IsRegistered(const std::string& typeName) { return Factories().contains(typeName); }

} // namespace engine
