/*
 * Runs work on its own thread and posts the continuation it returns to the main loop.
 */
#include "resources/WorkerOperation.h"

#include "engine/core/MainLoop.h"

namespace resources {

WorkerOperation::~WorkerOperation() {
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

void WorkerOperation::Abort(const std::string& reason) {
    if (IsDone())
        return;
    if (m_worker.joinable()) {
        m_worker.request_stop();
        // Blocks until the work returns, so work that ignores its stop token holds up the caller.
        m_worker.join();
    }
    AsyncOperation::Abort(reason);
}

void WorkerOperation::RunOnWorker(Work work) {
    SetStatus(OperationStatus::Processing);
    std::weak_ptr<AsyncOperation> weak = weak_from_this();
    m_worker = std::jthread([weak, work = std::move(work)](std::stop_token stop) {
        Continuation continuation = work(stop);
        if (stop.stop_requested())
            return;
        engine::MainLoop::Post([weak, continuation = std::move(continuation)] {
            // The operation may have ended since the post; the lock keeps it alive while the
            // continuation runs.
            auto self = weak.lock();
            if (self && !self->IsDone())
                continuation();
        });
    });
}

} // namespace resources
