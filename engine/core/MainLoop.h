#pragma once

#include <coroutine>
#include <functional>
#include <memory>

namespace engine {

// Where asynchronous work continues: every suspended coroutine waits here for a frame, a point in
// time or a condition, and is resumed on the main thread by the frame loop. Other threads hand
// work to the main thread with Post.
class MainLoop {
public:
    // Thread-safe: run the action on the main thread at the start of the next frame.
    static void Post(std::function<void()> action);

    // Main thread only.
    static void ResumeNextFrame(std::coroutine_handle<> handle);
    static void ResumeAfterMs(std::coroutine_handle<> handle, double ms);
    // Checked once per frame, from the next frame on; resumed at the first frame where it holds.
    static void ResumeWhen(std::coroutine_handle<> handle, std::function<bool()> condition);

    // Runs `start` on behalf of an owner whose life is `alive` (true while it lives; TaskOwner).
    // Every coroutine that waits while it runs, or while one of them runs again, waits for that
    // owner. Once the owner has ended, such a waiter is never resumed nor its condition asked: at
    // the next ResumeWaiters its frame is destroyed, with the frames awaiting it.
    static void RunOwned(std::shared_ptr<const bool> alive, const std::function<void()>& start);

    // Runs the actions posted so far. Called by the player at the start of a frame.
    static void RunPosted();
    // Resumes the coroutines whose wait is over. Called by the player once per frame.
    static void ResumeWaiters();

    // Milliseconds until the earliest timed waiter is due; negative when there is none.
    static double MsUntilNextTimer();
    static bool HasWaiters();

    // Destroys every suspended coroutine and drops posted actions (end of a run, test tear-down).
    static void Reset();
};

} // namespace engine
