#pragma once

#include "runtime/Type.h"

#include <memory>
#include <string>
#include <string_view>

namespace runtime {

// The host's own types: the ones the launcher (the host executable) offers to the global type
// lookup and so to the play code, e.g. a hook the play code calls once it runs.
class TypeRegistry {
public:
    // The assembly name under which host types are found by an assembly-qualified name.
    static constexpr const char* HostAssemblyName = "QuenmarkLauncher";

    // Adds a host type, or replaces the one of the same full name.
    static std::shared_ptr<Type> Register(const std::string& fullName, Type::Methods methods);
    static void Unregister(std::string_view fullName);
    static std::shared_ptr<Type> Find(std::string_view fullName);
};

} // namespace runtime
