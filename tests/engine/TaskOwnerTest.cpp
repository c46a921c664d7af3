/*
 * Checks that a task started through an owner stops for good when the owner ends, while other
 * tasks go on. Probe runs a nested chain of coroutines that first waits for a frame and then for a
 * condition, and writes each step to a trace. The tests end the owner at different points, step
 * more frames and compare the trace. They also ask the main loop whether waiters remain, since a
 * leftover one could resume a destroyed frame. Runner repeats the check for tasks started by a
 * component.
 */
#include "engine/core/TaskOwner.h"
#include "engine/core/MainLoop.h"
#include "engine/core/Task.h"
#include "engine/scene/Component.h"
#include "engine/scene/GameObject.h"
#include "tests/support/EngineFixture.h"

#include <memory>
#include <string>
#include <vector>

using namespace engine;

namespace {

class TaskOwnerTest : public testing_support::EngineFixture {};

// Writes to `trace` what it did; its `held` local marks whether its frame still exists.
struct Probe {
    // Held by reference, so the vector must outlive the probe and its tasks.
    std::vector<std::string>& trace;
    std::shared_ptr<int> held = std::make_shared<int>(0);
    int asks = 0;

    Task<void> Inner() {
        // The copy lives in the coroutine's frame. The use count is 2 while that frame exists and
        // falls back to 1 when it is destroyed.
        auto hold = held;
        co_await NextFrame();
        trace.push_back("inner resumed");
    }
    Task<void> Outer() {
        trace.push_back("started");
        co_await Inner();
        trace.push_back("outer resumed");
        // Holds from its second asking on: the first, before suspending, finds it open.
        co_await WaitUntil{[this] {
            trace.push_back("condition asked");
            return ++asks > 1;
        }};
        trace.push_back("done");
    }
};

// A component that starts a task it does not await and that touches the component when it runs on.
class Runner : public Component {
public:
    explicit Runner(std::vector<std::string>& trace) : m_trace(trace) {}
    void Begin() {
        // StartTask ties the task to this component. Run uses members through the captured
        // pointer, so it must not go on after the component is destroyed.
        StartTask([this] { return Run(); });
    }

private:
    Task<void> Run() {
        co_await NextFrame();
        m_trace.push_back("runner resumed as " + Name());
    }
    std::vector<std::string>& m_trace;
};

} // namespace

TEST_F(TaskOwnerTest, AnEndedOwnersTaskIsNeverResumedAndItsFramesAreReleased) {
    std::vector<std::string> trace;
    Probe probe{trace};
    auto owner = std::make_unique<TaskOwner>();
    // Start takes a function that makes the task, and runs it at once up to its first wait:
    // "started" is there before a frame is stepped.
    owner->Start([&] { return probe.Outer(); });
    EXPECT_EQ(trace, std::vector<std::string>{"started"});
    EXPECT_EQ(probe.held.use_count(), 2) << "the inner task holds its local while it waits";

    owner.reset();
    StepFrame();
    EXPECT_EQ(trace, std::vector<std::string>{"started"}) << "neither the inner nor the outer task ran on";
    EXPECT_EQ(probe.held.use_count(), 1) << "the waiting frames were destroyed";
    EXPECT_FALSE(MainLoop::HasWaiters());
}

TEST_F(TaskOwnerTest, TheOwnerFollowsTheTaskIntoItsLaterWaitsAndTheirConditions) {
    std::vector<std::string> trace;
    Probe probe{trace};
    TaskOwner owner;
    owner.Start([&] { return probe.Outer(); });
    // One frame carries the task through both coroutines into WaitUntil. The condition is asked
    // once, with asks at 1, and does not hold, so the task suspends again.
    StepFrame();
    std::vector<std::string> before{"started", "inner resumed", "outer resumed", "condition asked"};
    EXPECT_EQ(trace, before);

    owner.End();
    StepFrames(3);
    EXPECT_EQ(trace, before)
        << "a wait entered after resuming belongs to the owner too; its condition is not asked";
    EXPECT_FALSE(MainLoop::HasWaiters());

    owner.Start([&] { return probe.Outer(); });
    EXPECT_EQ(trace, before) << "an ended owner starts nothing";
}

TEST_F(TaskOwnerTest, TasksOfOtherOwnersAndOfNoneRunOn) {
    std::vector<std::string> ownedTrace, otherTrace, freeTrace;
    Probe owned{ownedTrace}, other{otherTrace}, free{freeTrace};
    TaskOwner ended, alive;
    ended.Start([&] { return owned.Outer(); });
    alive.Start([&] { return other.Outer(); });
    auto unowned = free.Outer();

    ended.End();
    // The first frame ends the NextFrame wait and asks the condition once; the second asks it
    // again, asks reaches 2 and the tasks finish.
    StepFrames(2);
    EXPECT_EQ(ownedTrace, std::vector<std::string>{"started"});
    EXPECT_EQ(otherTrace.back(), "done");
    EXPECT_EQ(freeTrace.back(), "done");
    EXPECT_TRUE(unowned.IsCompleted());
}

TEST_F(TaskOwnerTest, DestroyingAComponentEndsTheTasksItStarted) {
    std::vector<std::string> trace;
    // Destroy alone must end the task, even while a shared pointer keeps the object in memory.
    for (bool releaseObject : {false, true}) {
        SCOPED_TRACE(releaseObject ? "object destroyed and released" : "object destroyed, still referenced");
        trace.clear();
        auto object = std::make_shared<GameObject>("Screen");
        object->AddComponent<Runner>(trace)->Begin();
        object->Destroy();
        if (releaseObject)
            object.reset();
        StepFrames(2);
        // The streamed text is evaluated only when the check fails, so front is not called on an
        // empty trace.
        EXPECT_TRUE(trace.empty()) << trace.front();
        EXPECT_FALSE(MainLoop::HasWaiters());
    }

    auto object = std::make_shared<GameObject>("Screen");
    auto runner = object->AddComponent<Runner>(trace);
    // The name is set after construction and read after the wait, which proves that the resumed
    // task reaches the living component.
    runner->SetName("kept");
    runner->Begin();
    StepFrame();
    EXPECT_EQ(trace, std::vector<std::string>{"runner resumed as kept"}) << "a living component's task runs";
}
