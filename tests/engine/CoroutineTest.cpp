/*
 * Runs coroutines in two ways: started on a component and advanced by the fixture's frames, or
 * stepped by hand with MoveNext and Dispose. The bodies write to steps, which shows how far they
 * got, and hold a local Release whose destructor raises releases, which shows when the coroutine's
 * locals were destroyed. Tests set an Operation's flag to choose the frame at which a waiting body
 * may go on. SetUp has to put the object into the active scene before a test starts anything on
 * its component.
 */
#include "engine/core/Coroutine.h"
#include "engine/scene/CoroutineRunner.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "tests/support/EngineFixture.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace engine;

namespace {

struct Operation {
    bool done = false;
    bool IsDone() const { return done; }
};

// Counts how often what a coroutine holds is released.
struct Release {
    int& count;
    // The count is a reference, so it outlives the coroutine and can be read after its locals are
    // gone.
    ~Release() { ++count; }
};

class Holder : public Component {};

class CoroutineTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        object = std::make_shared<GameObject>("Holder");
        holder = object->AddComponent<Holder>();
        SceneManager::SetActiveScene({"CoroutineTest", {object}});
    }

    // Records each step; holds a release across its two waits.
    Coroutine TwoWaits(Operation& first, Operation& second) {
        // Calling TwoWaits does not run this line; the first step does. The release below is
        // therefore built only once the body has started.
        steps.push_back("start");
        Release release{releases};
        co_yield first;
        steps.push_back("after first");
        co_yield second;
        steps.push_back("after second");
    }

    std::shared_ptr<GameObject> object;
    std::shared_ptr<Holder> holder;
    std::vector<std::string> steps;
    int releases = 0;
};

} // namespace

TEST_F(CoroutineTest, TheFirstStepRunsAtStartAndEachNextOneAtAFrameAfterItsOperationIsDone) {
    Operation first, second;
    auto coroutine = TwoWaits(first, second);
    EXPECT_TRUE(steps.empty()) << "nothing runs before the start";

    holder->StartCoroutine(std::move(coroutine));
    EXPECT_EQ(steps, std::vector<std::string>{"start"});
    EXPECT_EQ(CoroutineRunner::RunningCount(), 1u);
    StepFrames(3);
    EXPECT_EQ(steps.size(), 1u) << "waits while the operation is not done";

    // Both operations are done before the next frame, yet that frame runs just up to the second
    // wait. The second step needs a frame of its own.
    first.done = true;
    second.done = true;
    StepFrame();
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "after first"})) << "one step per frame";
    StepFrame();
    EXPECT_EQ(steps.back(), "after second");
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(CoroutineRunner::RunningCount(), 0u);
}

TEST_F(CoroutineTest, DestroyingTheObjectDisposesAWaitingCoroutineAndRunsItsReleaseOnce) {
    Operation first, second;
    holder->StartCoroutine(TwoWaits(first, second));
    first.done = true;
    StepFrame();
    ASSERT_EQ(steps.size(), 2u);

    object->Destroy();
    EXPECT_EQ(releases, 1) << "released at once";
    EXPECT_EQ(CoroutineRunner::RunningCount(), 0u);
    // A disposed coroutine must stay stopped even when what it waited for is done.
    second.done = true;
    StepFrames(3);
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(releases, 1);

    // The argument is still a new coroutine, but its body never runs, so no second "start" is
    // recorded.
    holder->StartCoroutine(TwoWaits(first, second));
    EXPECT_EQ(steps.size(), 2u) << "a destroyed component starts nothing";
    EXPECT_EQ(log.MessagesAt(LogLevel::Error).size(), 1u);
}

TEST_F(CoroutineTest, DisposingBeforeTheStartOrAfterTheEndReleasesNothingMore) {
    Operation done{true};
    {
        auto unstarted = TwoWaits(done, done);
        unstarted.Dispose();
        EXPECT_TRUE(unstarted.IsFinished());
    }
    EXPECT_EQ(releases, 0) << "the body never ran";

    auto coroutine = TwoWaits(done, done);
    // Two steps stop at the two waits and return true; the third runs to the end, destroys the
    // release and returns false.
    EXPECT_TRUE(coroutine.MoveNext());
    EXPECT_FALSE(coroutine.IsWaiting()) << "its operation is done";
    EXPECT_TRUE(coroutine.MoveNext());
    EXPECT_FALSE(coroutine.MoveNext());
    EXPECT_TRUE(coroutine.IsFinished());
    coroutine.Dispose();
    EXPECT_EQ(releases, 1);
}

TEST_F(CoroutineTest, AnErrorEndsTheCoroutineReleasesWhatItHeldAndIsReportedAsUnhandled) {
    Operation operation;
    // A coroutine lambda reads its captures through the closure object, so the closure must live
    // as long as the coroutine may run. Keeping it in a named local does that; a temporary closure
    // would be gone after the first wait.
    auto failing = [&](bool waitFirst) -> Coroutine {
        Release release{releases};
        if (waitFirst)
            co_yield operation;
        throw std::runtime_error("the step failed");
    };
    holder->StartCoroutine(failing(false));
    EXPECT_EQ(releases, 1) << "an error in the first step does not leave the start";
    holder->StartCoroutine(failing(true));
    operation.done = true;
    StepFrame();

    EXPECT_EQ(releases, 2);
    EXPECT_EQ(CoroutineRunner::RunningCount(), 0u);
    auto errors = log.MessagesAt(LogLevel::Exception);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find("the step failed"), std::string::npos) << errors[1];
}

TEST_F(CoroutineTest, AStepThatDestroysItsOwnObjectFinishesThatStepAndNoMore) {
    Operation operation{true};
    auto selfDestroying = [&]() -> Coroutine {
        Release release{releases};
        co_yield operation;
        // A coroutine can be destroyed only while it is suspended, so the release has to wait for
        // the next co_yield, although the object is already destroyed here.
        object->Destroy();
        steps.push_back("after destroy");
        co_yield operation;
        steps.push_back("never");
    };
    holder->StartCoroutine(selfDestroying());
    StepFrame();
    EXPECT_EQ(steps, std::vector<std::string>{"after destroy"});
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(CoroutineRunner::RunningCount(), 0u);
    StepFrames(2);
    EXPECT_EQ(steps.size(), 1u);
}
