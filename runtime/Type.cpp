/*
 * Looks up types and methods by name. A type's methods sit in a map filled once by the
 * constructor; the global lookup splits a name at its first comma and asks the host registry, the
 * loaded assemblies or both. A name that matches nothing gives null.
 */
#include "runtime/Type.h"

#include "runtime/Assembly.h"
#include "runtime/TypeRegistry.h"

#include <stdexcept>

namespace runtime {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::shared_ptr<Type> FindInLoadedAssemblies(std::string_view typeName, std::string_view assemblyName) {
    auto assemblies = Assembly::LoadedAssemblies();
    for (auto it = assemblies.rbegin(); it != assemblies.rend(); ++it) {
        // An empty assembly name lets each assembly be asked.
        if (!assemblyName.empty() && (*it)->GetName() != assemblyName)
            continue;
        if (auto type = (*it)->GetType(typeName))
            return type;
    }
    return nullptr;
}

} // namespace

Type::Type(std::string fullName, std::string assemblyName, Methods methods)
    : m_fullName(std::move(fullName)), m_assemblyName(std::move(assemblyName)) {
    for (auto& [name, function] : methods) {
        auto method = std::make_shared<MethodInfo>(name, m_fullName, std::move(function));
        // For a repeated name emplace reports false, and throwing here means that no type with a
        // dropped method comes to exist. The name is copied into the MethodInfo, not moved,
        // because it is needed again as the key and in this message.
        if (!m_methods.emplace(name, std::move(method)).second)
            throw std::invalid_argument("Type " + m_fullName + " declares the method " + name + " twice");
    }
}

std::shared_ptr<MethodInfo> Type::GetMethod(std::string_view name) const {
    auto it = m_methods.find(name);
    return it == m_methods.end() ? nullptr : it->second;
}

std::shared_ptr<Type> Type::GetType(std::string_view name) {
    // An assembly-qualified name may go on after the assembly name (", Version=..."); only the
    // assembly name counts here.
    auto comma = name.find(',');
    auto typeName = Trim(name.substr(0, comma));
    if (typeName.empty())
        return nullptr;
    if (comma == std::string_view::npos) {
        if (auto type = TypeRegistry::Find(typeName))
            return type;
        return FindInLoadedAssemblies(typeName, {});
    }
    auto rest = name.substr(comma + 1);
    // For "A.B, Lib, Version=1" the rest is " Lib, Version=1" and the trimmed assembly name is
    // "Lib".
    auto assemblyName = Trim(rest.substr(0, rest.find(',')));
    if (assemblyName.empty())
        return nullptr;
    // The host's name is answered by the registry alone; a loaded assembly of the same name is not
    // searched.
    if (assemblyName == TypeRegistry::HostAssemblyName)
        return TypeRegistry::Find(typeName);
    return FindInLoadedAssemblies(typeName, assemblyName);
}

} // namespace runtime
