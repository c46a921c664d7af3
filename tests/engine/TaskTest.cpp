/*
 * Checks how tasks start, suspend, finish and pass on errors, using a clock that moves only when a
 * test steps a frame. Small coroutines return a value at once, wait for some frames or throw. The
 * tests step frames around them and look at completion, results and the log. An error must reach
 * whoever awaits the task, or else the log.
 */
#include "engine/core/Task.h"
#include "engine/core/Time.h"
#include "tests/support/EngineFixture.h"

#include <stdexcept>

using namespace engine;

namespace {

class TaskTest : public testing_support::EngineFixture {};

Task<int> Immediate(int value) {
    co_return value;
}

Task<int> AfterFrames(int frames, int value) {
    // With 0 frames the loop is skipped and the task completes without suspending.
    for (int i = 0; i < frames; ++i)
        co_await NextFrame();
    co_return value;
}

// The flag chooses whether the error comes during the call itself or one frame later.
Task<void> Failing(bool suspendFirst) {
    if (suspendFirst)
        co_await NextFrame();
    throw std::runtime_error("boom");
}

} // namespace

TEST_F(TaskTest, StartsEagerlyAndCompletesSynchronouslyWithoutSuspension) {
    bool ran = false;
    // The lambda has a name because its captures belong to the lambda object, which must outlive
    // the running coroutine.
    auto body = [&]() -> Task<int> {
        ran = true;
        co_return co_await Immediate(7);
    };
    auto task = body();
    EXPECT_TRUE(ran);
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), 7);
}

TEST_F(TaskTest, NextFrameResumesOnTheFollowingFrameOnly) {
    auto task = AfterFrames(2, 5);
    EXPECT_FALSE(task.IsCompleted());
    StepFrame();
    EXPECT_FALSE(task.IsCompleted());
    StepFrame();
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), 5);
}

TEST_F(TaskTest, DelayFollowsTheManualClock) {
    auto body = []() -> Task<void> { co_await Delay{50}; };
    auto task = body();
    // 30 ms is less than the delay of 50; the second step brings the total to 60 and completes it.
    StepFrame(30);
    EXPECT_FALSE(task.IsCompleted());
    StepFrame(30);
    EXPECT_TRUE(task.IsCompleted());
}

TEST_F(TaskTest, AwaitingRethrowsTheError) {
    auto body = []() -> Task<std::string> {
        try {
            co_await Failing(true);
        } catch (const std::exception& error) {
            co_return std::string(error.what());
        }
        co_return std::string("no error");
    };
    auto task = body();
    StepFrame();
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Result(), "boom");
    // An awaited error counts as handled, so it must not be logged as well.
    EXPECT_EQ(log.Count("Unhandled"), 0u);
}

TEST_F(TaskTest, ErrorOfATaskNobodyAwaitsIsLoggedAsUnhandled) {
    (void)Failing(false);
    (void)Failing(true);
    // The first call fails at once. The second is still suspended although its Task was discarded,
    // and logs its error in the next frame.
    EXPECT_EQ(log.MessagesAt(LogLevel::Exception).size(), 1u);
    StepFrame();
    auto lines = log.MessagesAt(LogLevel::Exception);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("boom"), std::string::npos);
}

TEST_F(TaskTest, WhenAllWaitsForEveryTaskAndRaisesTheFirstError) {
    auto a = AfterFrames(3, 1);
    auto b = AfterFrames(1, 2);
    auto all = WhenAll(a, b);
    StepFrames(2);
    // After two frames b is done but a needs a third, so the combined task is still open.
    EXPECT_FALSE(all.IsCompleted());
    StepFrame();
    ASSERT_TRUE(all.IsCompleted());
    EXPECT_EQ(a.Result() + b.Result(), 3);

    auto failing = WhenAll(std::vector<Task<void>>{Failing(true), Failing(true)});
    StepFrame();
    ASSERT_TRUE(failing.IsCompleted());
    EXPECT_THROW(failing.Result(), std::runtime_error);
    // Both tasks fail but one error is raised; the other must not show up as unhandled either.
    EXPECT_EQ(log.Count("Unhandled"), 0u);
}

TEST_F(TaskTest, ResetDestroysSuspendedChainsWithoutResumingThem) {
    bool resumed = false;
    auto inner = []() -> Task<void> { co_await Delay{1000000}; };
    auto outer = [&]() -> Task<void> {
        co_await inner();
        resumed = true;
    };
    (void)outer();
    MainLoop::Reset();
    // The step is longer than the delay of 1000000 ms, so a wait that had survived the reset would
    // resume here.
    StepFrame(2000000);
    EXPECT_FALSE(resumed);
}
