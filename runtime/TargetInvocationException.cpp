/*
 * Builds the message once, in the base class, as in "A.B.Run raised an error: disk full", and
 * keeps the inner text and exception pointer beside it.
 */
#include "runtime/TargetInvocationException.h"

namespace runtime {

TargetInvocationException::TargetInvocationException(const std::string& methodFullName,
                                                     const std::string& innerMessage,
                                                     std::exception_ptr inner)
    : std::runtime_error(methodFullName + " raised an error: " + innerMessage), m_innerMessage(innerMessage),
      m_inner(inner) {}

} // namespace runtime
