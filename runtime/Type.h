#pragma once

#include "runtime/MethodInfo.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

// A type of a loaded assembly or of the host, known by its full name, with its public static methods.
class Type {
public:
    using Methods = std::vector<std::pair<std::string, std::function<void()>>>;

    // Method names must be distinct.
    Type(std::string fullName, std::string assemblyName, Methods methods);

    const std::string& FullName() const { return m_fullName; }
    const std::string& AssemblyName() const { return m_assemblyName; }
    // A public static method by name (ordinal, case-sensitive), or null.
    std::shared_ptr<MethodInfo> GetMethod(std::string_view name) const;

    // The runtime's global lookup. "Namespace.Type, AssemblyName" looks in that assembly only; a name
    // without an assembly is tried among the host's own types first, then in every loaded assembly,
    // the most recently loaded first. Null when nothing matches.
    static std::shared_ptr<Type> GetType(std::string_view name);

private:
    std::string m_fullName;
    std::string m_assemblyName;
    std::map<std::string, std::shared_ptr<MethodInfo>, std::less<>> m_methods;
};

} // namespace runtime
