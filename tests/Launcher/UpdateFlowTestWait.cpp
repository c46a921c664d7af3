// The operation wait: its time-out counted in waits, its outcomes, and the current operation that
// the screen shows meanwhile.

#include "ShareLib/SharedConstants.h"
#include "engine/core/MainLoop.h"
#include "tests/Launcher/UpdateFlowFixture.h"

#include <cstdint>

using namespace update_flow_test;
using resources::OperationStatus;

namespace {

constexpr double FrameMs = 60; // every frame ends one 50 ms wait

// Drives the wait by itself, with operations that change state only when a test calls Finish and
// frames stepped by hand. The number of waits is therefore exact and does not depend on the speed
// of the machine.
class OperationWaitTest : public UpdateFlowFixture {
protected:
    void SetUp() override {
        UpdateFlowFixture::SetUp();
        launcher->statusLabel->SetText("before");
        // Cleared last, so the log holds only what the wait writes and can be compared as a whole
        // list.
        log.Clear();
    }

    engine::Task<bool> Wait(std::shared_ptr<resources::AsyncOperation> operation, int32_t timeoutMs,
                            const std::string& step = GameLauncher::InitStepName) {
        return launcher->WaitForOperationAsync(std::move(operation), step, timeoutMs);
    }
    static std::string StartLine(const std::string& step) {
        return GameLauncher::WaitStartPrefix + step + SharedConstants::TrailingMark;
    }
    static std::string TimeoutLine(const std::string& step) {
        return GameLauncher::TimeoutLogPrefix + step + GameLauncher::TimeoutLogSuffix;
    }
    // All messages at Error level, in order, since a test may compare the whole list or a position
    // in it.
    std::vector<std::string> Errors() const { return log.MessagesAt(engine::LogLevel::Error); }
};

} // namespace

// A time-out of 15000 ms in waits of 50 ms gives 300 waits. The test goes through 299 frames,
// checks that the wait is still open, and lets the next frame end it. It does so with both frame
// lengths, as a longer frame still counts as one wait.
TEST_F(OperationWaitTest, AnOperationThatNeverEndsTimesOutAfterExactly300Waits) {
    // Long frames would end a wait measured on the clock after 15 of them: the time is counted.
    for (double frameMs : {FrameMs, 1000.0}) {
        SCOPED_TRACE("frames of " + std::to_string(frameMs) + " ms");
        log.Clear();
        auto operation = std::make_shared<ManualOperation>();
        auto wait = Wait(operation, 15000);
        // The start line is logged within the call, before the first frame.
        EXPECT_EQ(log.Messages(), std::vector<std::string>{StartLine(GameLauncher::InitStepName)});
        EXPECT_EQ(launcher->currentOperation, operation);
        int frames = 0;
        // Also stops if the wait ends early, so that the message below can tell after how many
        // waits it did.
        while (frames < 299 && !wait.IsCompleted()) {
            StepFrame(frameMs);
            ++frames;
        }
        ASSERT_FALSE(wait.IsCompleted()) << "ended after " << frames << " waits";
        EXPECT_EQ(Status(), "Processing") << "the screen shows the operation's status meanwhile";
        EXPECT_TRUE(Errors().empty());

        StepFrame(frameMs);
        ASSERT_TRUE(wait.IsCompleted());
        EXPECT_FALSE(wait.Result());
        EXPECT_EQ(Errors(), std::vector<std::string>{TimeoutLine(GameLauncher::InitStepName)});
        EXPECT_EQ(Status(), std::string(GameLauncher::InitStepName) + GameLauncher::TimeoutStatusSuffix);
        // Once nothing is current, the refresh in each frame has no status name to show, which is
        // what keeps the time-out text on the label.
        EXPECT_EQ(launcher->currentOperation, nullptr);
        StepFrame(frameMs);
        EXPECT_EQ(Status(), std::string(GameLauncher::InitStepName) + GameLauncher::TimeoutStatusSuffix)
            << "the refresh leaves the time-out text";
        EXPECT_EQ(operation->Status(), OperationStatus::Processing)
            << "the wait gives up; it does not end the work";
    }
}

// The number of waits is the time-out divided by 50 ms, rounded up: 120 gives 3, 150 also gives 3,
// and 151 gives 4. Zero and negative values allow none, down to the lowest 32-bit value, where
// subtracting anything would overflow.
TEST_F(OperationWaitTest, ShortTimeOutsAreDeclaredAfterTheWaitsTheyAllow) {
    struct Case {
        int32_t timeoutMs;
        int waits;
    };
    for (Case test : {Case{0, 0}, Case{-1, 0}, Case{INT32_MIN, 0}, Case{1, 1}, Case{50, 1}, Case{120, 3},
                      Case{150, 3}, Case{151, 4}}) {
        SCOPED_TRACE("time-out " + std::to_string(test.timeoutMs));
        log.Clear();
        auto wait = Wait(std::make_shared<ManualOperation>(), test.timeoutMs, GameLauncher::ManifestStepName);
        if (test.waits == 0) {
            // The time-out is declared within the call, so nothing may be left waiting for a later
            // frame.
            EXPECT_FALSE(engine::MainLoop::HasWaiters()) << "no wait at all";
        }
        for (int i = 0; i < test.waits; ++i) {
            // Checked before every frame, so ending too early is caught here and ending too late
            // by the assertion after the loop.
            ASSERT_FALSE(wait.IsCompleted()) << "declared after " << i << " waits";
            StepFrame(FrameMs);
        }
        ASSERT_TRUE(wait.IsCompleted());
        EXPECT_FALSE(wait.Result());
        EXPECT_EQ(Errors(), std::vector<std::string>{TimeoutLine(GameLauncher::ManifestStepName)});
        EXPECT_EQ(Status(), std::string(GameLauncher::ManifestStepName) + GameLauncher::TimeoutStatusSuffix);
    }
}

TEST_F(OperationWaitTest, AnOperationDoneAlreadyGivesItsResultInTheSameStep) {
    struct Case {
        OperationStatus status;
        bool result;
    };
    for (Case test : {Case{OperationStatus::Succeed, true}, Case{OperationStatus::Failed, false}}) {
        SCOPED_TRACE(resources::OperationStatusName(test.status));
        log.Clear();
        launcher->statusLabel->SetText("before");
        auto operation = std::make_shared<ManualOperation>();
        operation->Finish(test.status, test.result ? "" : "refused by the server");
        // Taken down when the start line is logged. The wait finishes within the call and clears
        // currentOperation again, so looking afterwards would be too late.
        std::shared_ptr<resources::AsyncOperation> currentAtStartLine;
        int handler =
            engine::Log::AddHandler([&](std::string_view message, std::string_view, engine::LogLevel) {
                if (message.starts_with(GameLauncher::WaitStartPrefix))
                    currentAtStartLine = launcher->currentOperation;
            });
        auto wait = Wait(operation, 15000, GameLauncher::VersionStepName);
        // The handler refers to local variables of this loop pass, so it must not stay registered
        // beyond it.
        engine::Log::RemoveHandler(handler);

        ASSERT_TRUE(wait.IsCompleted());
        EXPECT_FALSE(engine::MainLoop::HasWaiters());
        EXPECT_EQ(wait.Result(), test.result);
        EXPECT_EQ(currentAtStartLine, operation);
        EXPECT_EQ(launcher->currentOperation, nullptr);
        EXPECT_EQ(log.MessagesAt(engine::LogLevel::Info),
                  std::vector<std::string>{StartLine(GameLauncher::VersionStepName)});
        if (test.result) {
            EXPECT_TRUE(Errors().empty());
            // No frame has passed, so the refresh never showed a status name, and the wait itself
            // writes nothing to the label on success. A failure, below, is written by the wait.
            EXPECT_EQ(Status(), "before");
        } else {
            EXPECT_EQ(Errors(),
                      std::vector<std::string>{std::string(GameLauncher::FailureLogPrefix) +
                                               GameLauncher::VersionStepName +
                                               GameLauncher::FailureLogSeparator + "refused by the server"});
            EXPECT_EQ(Status(),
                      std::string(GameLauncher::VersionStepName) + GameLauncher::FailureStatusSuffix);
        }
    }
}

TEST_F(OperationWaitTest, AnOperationThatEndsAfterSomeWaits) {
    for (auto status : {OperationStatus::Failed, OperationStatus::Succeed}) {
        SCOPED_TRACE(resources::OperationStatusName(status));
        log.Clear();
        auto operation = std::make_shared<ManualOperation>();
        auto wait = Wait(operation, 15000, GameLauncher::VersionStepName);
        StepFrames(5, FrameMs);
        ASSERT_FALSE(wait.IsCompleted());
        EXPECT_EQ(Status(), "Processing");
        // The same text is passed for both outcomes; after a success it must not be logged.
        // Finishing between two frames also shows that the wait notices the end at its next check,
        // not at the time-out.
        operation->Finish(status, "the version file is missing on the server");
        StepFrame(FrameMs);
        ASSERT_TRUE(wait.IsCompleted());
        EXPECT_EQ(launcher->currentOperation, nullptr);
        if (status == OperationStatus::Failed) {
            EXPECT_FALSE(wait.Result());
            EXPECT_EQ(Errors(), std::vector<std::string>{std::string(GameLauncher::FailureLogPrefix) +
                                                         GameLauncher::VersionStepName +
                                                         GameLauncher::FailureLogSeparator +
                                                         "the version file is missing on the server"});
            EXPECT_EQ(Status(),
                      std::string(GameLauncher::VersionStepName) + GameLauncher::FailureStatusSuffix);
        } else {
            EXPECT_TRUE(wait.Result());
            EXPECT_TRUE(Errors().empty());
            EXPECT_EQ(Status(), "Succeed") << "the last status name shown stays";
        }
        // One more frame, to show that the refresh does not bring the old status back once the
        // wait is over.
        StepFrame(FrameMs);
        EXPECT_NE(Status(), "Processing");
    }
}

// Errors raised inside the wait stay there: the caller gets false from a completed task, never a
// faulted one. Two causes are tried, a null operation and a label that is missing when the failure
// text is to be shown.
TEST_F(OperationWaitTest, AnErrorWhileWaitingIsLoggedAndGivesFalse) {
    // No operation at all.
    auto wait = Wait(nullptr, 15000);
    ASSERT_TRUE(wait.IsCompleted());
    EXPECT_FALSE(wait.Result());
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    std::string prefix = std::string(GameLauncher::ExceptionLogPrefix) + GameLauncher::InitStepName +
                         GameLauncher::ExceptionLogSeparator;
    EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    // Only the presence of a message is checked, not its wording, which for a null operation is
    // not laid down here.
    EXPECT_GT(errors[0].size(), prefix.size()) << "the error's message follows";
    EXPECT_EQ(Status(), "before");
    EXPECT_EQ(launcher->currentOperation, nullptr);
    StepFrame(FrameMs);
    EXPECT_EQ(Status(), "before");

    // A failed operation with no status label to show it on.
    log.Clear();
    auto label = launcher->statusLabel;
    // Taken away before the wait starts; the operation has failed already, so the wait tries to
    // write to the label within the same call.
    launcher->statusLabel = nullptr;
    auto failed = std::make_shared<ManualOperation>();
    failed->Finish(OperationStatus::Failed, "no such package");
    auto second = Wait(failed, 15000);
    // Put back before the first assertion, which could leave the test, and before any further
    // frame is stepped.
    launcher->statusLabel = label;
    ASSERT_TRUE(second.IsCompleted());
    EXPECT_FALSE(second.Result());
    errors = Errors();
    // The failure of the operation is logged first, and the error from the missing label second,
    // so reporting trouble does not hide the original cause.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], prefix + "The launcher screen has no status label.");
    EXPECT_EQ(launcher->currentOperation, nullptr);
}

// The launcher has a single currentOperation, and the wait that started last owns it. A wait that
// ends may clear it only while it still holds that wait's own operation.
TEST_F(OperationWaitTest, AWaitThatEndsFirstLeavesTheOtherWaitsOperation) {
    auto first = std::make_shared<ManualOperation>();
    auto second = std::make_shared<ManualOperation>();
    auto firstWait = Wait(first, 15000, GameLauncher::InitStepName);
    StepFrame(FrameMs);
    auto secondWait = Wait(second, 15000, GameLauncher::VersionStepName);
    EXPECT_EQ(launcher->currentOperation, second);

    first->Finish(OperationStatus::Succeed);
    StepFrame(FrameMs);
    ASSERT_TRUE(firstWait.IsCompleted());
    EXPECT_TRUE(firstWait.Result());
    // Had the first wait cleared this without looking, the screen would stop following the second
    // operation, which is still running.
    EXPECT_EQ(launcher->currentOperation, second);
    StepFrame(FrameMs);
    // The first operation has succeeded by now, so "Processing" can only be the status of the
    // second.
    EXPECT_EQ(Status(), "Processing");

    second->Finish(OperationStatus::Failed, "gone");
    StepFrame(FrameMs);
    ASSERT_TRUE(secondWait.IsCompleted());
    EXPECT_FALSE(secondWait.Result());
    // The second wait does own the current operation, so its end clears it.
    EXPECT_EQ(launcher->currentOperation, nullptr);
}
