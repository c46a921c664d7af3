#pragma once

#include "engine/core/MainLoop.h"

#include <memory>
#include <utility>

namespace engine {

// Ties the tasks that nothing awaits (a click's run, a start-up step) to the life of their owner,
// a component. Start runs a task's first steps at once; from then on every coroutine of it, the
// tasks it awaits included, waits in the main loop for this owner. Once the owner has ended (End,
// or its destruction) none of them runs again: at the next frame each waiting one is destroyed
// with the frames that await it, so their locals are released and the owner is never touched.
class TaskOwner {
public:
    TaskOwner() = default;
    ~TaskOwner() { End(); }
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    // `start` makes the task (returns it); the task is not kept. Does nothing once ended.
    template <typename F> void Start(F&& start) {
        if (*m_alive)
            MainLoop::RunOwned(m_alive, [&] { (void)std::forward<F>(start)(); });
    }
    void End() { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace engine
