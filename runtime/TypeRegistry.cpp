/*
 * A map from full name to shared type, guarded by one mutex that registering, removing and finding
 * each hold.
 */
#include "runtime/TypeRegistry.h"

#include <map>
#include <mutex>

namespace runtime {

namespace {

// Function-local for the same reason as the map below: a static initialiser may need it first.
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Function-local so that hosts may register types from static initialisers.
std::map<std::string, std::shared_ptr<Type>, std::less<>>& Types() {
    static std::map<std::string, std::shared_ptr<Type>, std::less<>> types;
    return types;
}

} // namespace

std::shared_ptr<Type> TypeRegistry::Register(const std::string& fullName, Type::Methods methods) {
    // Made before the lock is taken: a duplicate method name throws here and leaves the registry
    // unchanged.
    auto type = std::make_shared<Type>(fullName, HostAssemblyName, std::move(methods));
    std::lock_guard lock(RegistryMutex());
    Types()[fullName] = type;
    return type;
}

void TypeRegistry::Unregister(std::string_view fullName) {
    std::lock_guard lock(RegistryMutex());
    auto& types = Types();
    if (auto it = types.find(fullName); it != types.end())
        types.erase(it);
}

std::shared_ptr<Type> TypeRegistry::Find(std::string_view fullName) {
    std::lock_guard lock(RegistryMutex());
    auto& types = Types();
    auto it = types.find(fullName);
    // The caller gets shared ownership, so the type outlives a later removal or replacement.
    return it == types.end() ? nullptr : it->second;
}

} // namespace runtime
