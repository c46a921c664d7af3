#include "engine/core/MainLoop.h"

#include "engine/core/Time.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

namespace {

struct Waiter {
    std::coroutine_handle<> handle;
    int64_t registeredFrame;
    double dueMs;                    // negative: no timer
    std::function<bool()> condition; // empty: no condition
    std::shared_ptr<const bool> owner; // the life of its owner; null: it has none
};

std::mutex s_postedMutex;
std::vector<std::function<void()>> s_posted;
std::vector<Waiter> s_waiters;
// The owner of the coroutine that runs now.
std::shared_ptr<const bool> s_owner;

void Add(std::coroutine_handle<> handle, double dueMs, std::function<bool()> condition) {
    s_waiters.push_back({handle, Time::FrameCount(), dueMs, std::move(condition), s_owner});
}

bool OwnerEnded(const Waiter& waiter) {
    return waiter.owner && !*waiter.owner;
}

class OwnerScope {
public:
    explicit OwnerScope(std::shared_ptr<const bool> owner)
        : m_outer(std::exchange(s_owner, std::move(owner))) {}
    ~OwnerScope() { s_owner = std::move(m_outer); }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    std::shared_ptr<const bool> m_outer;
};

} // namespace

void MainLoop::Post(std::function<void()> action) {
    std::lock_guard lock(s_postedMutex);
    s_posted.push_back(std::move(action));
}

void MainLoop::ResumeNextFrame(std::coroutine_handle<> handle) { Add(handle, -1, {}); }

// Stores an absolute deadline: at 1000 ms, a wait of 250 is due at 1250.
void MainLoop::ResumeAfterMs(std::coroutine_handle<> handle, double ms) { Add(handle, Time::NowMs() + ms, {}); }

void MainLoop::ResumeWhen(std::coroutine_handle<> handle, std::function<bool()> condition) {
    Add(handle, -1, std::move(condition));
}

void MainLoop::RunOwned(std::shared_ptr<const bool> alive, const std::function<void()>& start) {
    OwnerScope scope(std::move(alive));
    start();
}

void MainLoop::RunPosted() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(s_postedMutex);
        // Swapping lets the actions run without the lock, so they may post again; what they post
        // waits for the next call.
        actions.swap(s_posted);
    }
    for (auto& action : actions)
        action();
}

void MainLoop::ResumeWaiters() {
    // A coroutine resumed here may wait again; it then waits for a later frame, not this one.
    int64_t frame = Time::FrameCount();
    double now = Time::NowMs();
    std::vector<Waiter> ready;
    std::vector<std::coroutine_handle<>> ended;
    std::erase_if(s_waiters, [&](Waiter& waiter) {
        if (OwnerEnded(waiter)) {
            ended.push_back(waiter.handle);
            return true;
        }
        if (waiter.registeredFrame >= frame)
            return false;
        if (waiter.dueMs >= 0 && now < waiter.dueMs)
            return false;
        if (waiter.condition && !waiter.condition())
            return false;
        ready.push_back(std::move(waiter));
        return true;
    });
    for (auto handle : ended)
        handle.destroy();
    // A coroutine resumed here may end the owner of one resumed after it.
    for (auto& waiter : ready) {
        if (OwnerEnded(waiter)) {
            waiter.handle.destroy();
            continue;
        }
        OwnerScope scope(waiter.owner);
        waiter.handle.resume();
    }
}

// An overdue timer gives 0: with deadlines 500 and 800, the result is 50 at 450 ms and 0 at 600.
double MainLoop::MsUntilNextTimer() {
    double next = std::numeric_limits<double>::infinity();
    for (auto& waiter : s_waiters)
        if (waiter.dueMs >= 0)
            next = std::min(next, waiter.dueMs);
    return next == std::numeric_limits<double>::infinity() ? -1 : std::max(0.0, next - Time::NowMs());
}

bool MainLoop::HasWaiters() { return !s_waiters.empty(); }

void MainLoop::Reset() {
    {
        std::lock_guard lock(s_postedMutex);
        s_posted.clear();
    }
    // Destroying a waiting coroutine may destroy the coroutines that await it, never another waiter.
    auto waiters = std::exchange(s_waiters, {});
    for (auto& waiter : waiters)
        waiter.handle.destroy();
}

} // namespace engine
