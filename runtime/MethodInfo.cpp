/*
 * Pairs a callable with its method and type names, and turns an exception from the callable into
 * one exception type that still holds the original.
 */
#include "runtime/MethodInfo.h"

#include "runtime/TargetInvocationException.h"

#include <exception>
#include <utility>

namespace runtime {

MethodInfo::MethodInfo(std::string name, std::string declaringTypeName, std::function<void()> function)
    : m_name(std::move(name)), m_declaringTypeName(std::move(declaringTypeName)),
      m_function(std::move(function)) {}

std::string MethodInfo::FullName() const {
    return m_declaringTypeName + "." + m_name;
}

void MethodInfo::Invoke() const {
    try {
        m_function();
    } catch (const std::exception& error) {
        // Taken inside the handler, where std::current_exception() still refers to the error being
        // handled.
        throw TargetInvocationException(FullName(), error.what(), std::current_exception());
    } catch (...) {
        throw TargetInvocationException(FullName(), "an error that is not a standard exception",
                                        std::current_exception());
    }
}

} // namespace runtime
