#pragma once

#include "resources/OperationStatus.h"

#include "engine/core/Task.h"

#include <memory>
#include <string>

namespace resources {

// A piece of work of the resource manager that finishes later. Its status, error and progress
// change only on the main thread, so code polling them once per frame always sees one consistent
// state; work done on other threads is posted back before it shows here.
class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
public:
    virtual ~AsyncOperation() = default;

    OperationStatus Status() const { return m_status; }
    bool IsDone() const {
        return m_status == OperationStatus::Succeed || m_status == OperationStatus::Failed;
    }
    // Empty unless the operation failed: what failed, where, and what to do about it.
    const std::string& Error() const { return m_error; }
    // From 0 to 1.
    float Progress() const { return m_progress; }

    // `co_await *operation` resumes on the main thread at the first frame where it is done; it does
    // not suspend when it is done already. The awaiting coroutine keeps the operation alive.
    engine::WaitUntil operator co_await();

    // Ends unfinished work at once and fails the operation with the reason (the resource manager is
    // shutting down). Does nothing to an operation that is done.
    virtual void Abort(const std::string& reason);

protected:
    void SetStatus(OperationStatus status) { m_status = status; }
    void SetProgress(float progress) { m_progress = progress; }
    void Complete(OperationStatus status, std::string error = {});

private:
    OperationStatus m_status = OperationStatus::None;
    std::string m_error;
    float m_progress = 0;
};

} // namespace resources
