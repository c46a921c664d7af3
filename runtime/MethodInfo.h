#pragma once

#include <functional>
#include <string>

namespace runtime {

// A public static method without arguments, of a type of a loaded assembly or of the host.
class MethodInfo {
public:
    MethodInfo(std::string name, std::string declaringTypeName, std::function<void()> function);

    const std::string& Name() const { return m_name; }
    const std::string& DeclaringTypeName() const { return m_declaringTypeName; }
    // "Namespace.Type.Method"
    std::string FullName() const;

    // Calls the method. An error it raises reaches the caller as a TargetInvocationException.
    void Invoke() const;

private:
    std::string m_name;
    std::string m_declaringTypeName;
    std::function<void()> m_function;
};

} // namespace runtime
