#pragma once

#include "resources/AsyncOperation.h"

#include <functional>
#include <stop_token>
#include <thread>

namespace resources {

// An operation whose work runs on a thread of its own. The work gets copies of everything it
// needs (never the operation itself) and returns what to do on the main thread with its result;
// that continuation is posted and runs only while the operation is alive and not aborted.
class WorkerOperation : public AsyncOperation {
public:
    using Continuation = std::function<void()>;
    using Work = std::function<Continuation(std::stop_token)>;

    ~WorkerOperation() override;
    void Abort(const std::string& reason) override;

protected:
    // Call once, after the operation is owned by a shared pointer.
    void RunOnWorker(Work work);

private:
    std::jthread m_worker;
};

} // namespace resources
