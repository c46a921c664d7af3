#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

using testing_support::ReadFile;

extern char** environ;

namespace {

const std::string LoadingLine = "] [Log] Started outside the launch scene; loading Launch...\r\n";

class StartHookRunTest : public ::testing::Test {
protected:
    std::filesystem::path Data() const { return m_dir.Path() / "data"; }
    std::string CurrentLog() const { return ReadFile(Data() / "launcher.log"); }
    std::string PreviousLog() const { return ReadFile(Data() / "launcher-previous.log"); }

    // Runs the player for a few frames; gives its exit code, or -1 when it did not end normally.
    int RunPlayer(const std::string& scene) {
        return RunPlayer({"--scene", scene, "--max-frames", "5"}).exitCode;
    }

    testing_support::ProgramRun RunPlayer(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--data-dir", Data().string()});
        return testing_support::RunProgram("quenmark", arguments, m_dir.Path());
    }

    std::filesystem::path Scratch() const { return m_dir.Path(); }

    static size_t Count(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

private:
    testing_support::TempDir m_dir;
};

} // namespace

TEST_F(StartHookRunTest, EachRunStartsANewLogAndKeepsTheLastRunsBesideIt) {
    ASSERT_EQ(RunPlayer("Other"), 0);
    std::string first = CurrentLog();
    EXPECT_EQ(Count(first, LoadingLine), 1u) << first;
    EXPECT_FALSE(std::filesystem::exists(Data() / "launcher-previous.log"));

    ASSERT_EQ(RunPlayer("Other"), 0);
    std::string second = CurrentLog();
    EXPECT_EQ(PreviousLog(), first);
    EXPECT_EQ(Count(second, LoadingLine), 1u) << second;

    ASSERT_EQ(RunPlayer("Other"), 0);
    EXPECT_EQ(PreviousLog(), second);
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 1u) << CurrentLog();
}

TEST_F(StartHookRunTest, ARunInTheLaunchSceneLoadsNothing) {
    ASSERT_EQ(RunPlayer("Other"), 0);
    std::string before = CurrentLog();
    ASSERT_EQ(RunPlayer("Launch"), 0);
    EXPECT_EQ(PreviousLog(), before) << "the hook ran and rotated the logs";
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 0u) << CurrentLog();
}

TEST_F(StartHookRunTest, WithoutTheStartHookTheSceneRunsAsItIsAndTheLogIsStillWritten) {
    testing_support::WriteFile(Scratch() / "title.script", "gui-wait-text \"WebSocket test\" 2\nquit 0\n");
    auto run = RunPlayer({"--scene", "WebSocketTest", "--no-start-hook", "--script",
                          (Scratch() / "title.script").string(), "--max-frames", "300"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(std::filesystem::exists(Data() / "launcher.log"));
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 0u) << CurrentLog();

    // The log started by the flagless path too: a second run keeps the first one's log.
    std::string first = CurrentLog();
    ASSERT_EQ(RunPlayer({"--scene", "Other", "--no-start-hook", "--max-frames", "2"}).exitCode, 0);
    EXPECT_EQ(PreviousLog(), first);

    auto hooked = RunPlayer({"--scene", "WebSocketTest", "--script", (Scratch() / "title.script").string(),
                             "--max-frames", "300"});
    EXPECT_EQ(hooked.exitCode, 3) << "without the flag the launch scene replaces the tool";
}
