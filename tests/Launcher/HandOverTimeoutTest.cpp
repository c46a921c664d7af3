// A code download that does not finish within the launcher's 10-second time-out. It runs on real
// time (the web request's own time-out), so this is the one slow hand-over test.

#include "tests/Launcher/HandOverFixture.h"

#include "engine/ui/Button.h"

#include <chrono>

using engine::LogLevel;

class HandOverTimeoutTest : public HandOverFixture {};

TEST_F(HandOverTimeoutTest, ARequestThatOutlastsTenSecondsEndsAsAFailedDownload) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    server->SetBehaviour(CodePath + std::string("QuenmarkPacket.so"), {.neverAnswer = true});

    launcher->enterButton->Click();
    ASSERT_TRUE(RunUntil([this] { return server->RequestCount() >= 5; }));
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([this] { return RunEnded(); }, 20000, 10));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 13.0);
    EXPECT_EQ(Status(), GameLauncher::CodeDownloadFailureStatusPrefix + std::string("QuenmarkPacket.so"));
    EXPECT_EQ(LoadedAssemblies(), std::vector<std::string>{"QuenmarkModel"});
    EXPECT_EQ(server->RequestCount(), 5u) << "nothing after the image that timed out";
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(GameLauncher::CodeRequestFailedLogPrefix, 0), 0u) << errors[0];
    ExpectButtons(true, true, true);
}
