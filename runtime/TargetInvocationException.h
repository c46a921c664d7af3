#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace runtime {

// An error raised inside an invoked method. The message names the method and carries the inner
// error's message; the inner error itself can be rethrown.
class TargetInvocationException : public std::runtime_error {
public:
    TargetInvocationException(const std::string& methodFullName, const std::string& innerMessage,
                              std::exception_ptr inner);

    const std::string& InnerMessage() const { return m_innerMessage; }
    std::exception_ptr Inner() const { return m_inner; }

private:
    std::string m_innerMessage;
    std::exception_ptr m_inner;
};

} // namespace runtime
