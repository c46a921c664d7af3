/*
 * Lets a coroutine wait until an operation is done and records how it ended.
 */
#include "resources/AsyncOperation.h"

namespace resources {

engine::WaitUntil AsyncOperation::operator co_await() {
    // The lambda's copy of this pointer is what keeps the operation alive during the wait.
    auto keepAlive = weak_from_this().lock();
    return engine::WaitUntil{[this, keepAlive] { return IsDone(); }};
}

void AsyncOperation::Abort(const std::string& reason) {
    if (!IsDone())
        Complete(OperationStatus::Failed, reason);
}

void AsyncOperation::Complete(OperationStatus status, std::string error) {
    m_error = status == OperationStatus::Failed ? std::move(error) : std::string();
    if (status == OperationStatus::Succeed)
        m_progress = 1;
    // Set last, so error and progress are in place once IsDone is true. A failure leaves the
    // progress where it was.
    m_status = status;
}

} // namespace resources
