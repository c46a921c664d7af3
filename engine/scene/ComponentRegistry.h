#pragma once

#include "engine/core/StartHooks.h"
#include "engine/scene/Component.h"

#include <functional>
#include <memory>
#include <string>

namespace engine {

// Component types by the name that scene files use.
class ComponentRegistry {
public:
    using Factory = std::function<std::shared_ptr<Component>()>;

    static void Register(const std::string& typeName, Factory factory);
    // Null when no type of that name is registered.
    static std::shared_ptr<Component> Create(const std::string& typeName);
    static bool IsRegistered(const std::string& typeName);
};

} // namespace engine

// At namespace scope: QUENMARK_REGISTER_COMPONENT(GameLauncher);
#define QUENMARK_REGISTER_COMPONENT(Type)                                                                    \
    static const bool QUENMARK_CONCAT(s_registerComponent_, __LINE__) =                                      \
        (::engine::ComponentRegistry::Register(#Type, [] { return std::make_shared<Type>(); }), true)
