/*
 * Runs the real player several times on one data folder and checks, from its log files, what
 * happens before the first scene starts: the logs are rotated, and a run begun in another scene is
 * sent to the launch scene. Each test reads a log before the next run moves it, then compares that
 * copy with the previous log. Counting one fixed log line tells whether the launch scene was
 * loaded. Exit codes tell the rest where a script waits for a title that only the original scene
 * shows.
 */
#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <functional>

using testing_support::ReadFile;

extern char** environ;

namespace {

// Begins at the closing bracket, so whatever the log writes before it is not compared, and ends
// with the line break, so the message must match to its end.
const std::string LoadingLine = "] [Log] Started outside the launch scene; loading Launch...\r\n";

class StartHookRunTest : public ::testing::Test {
protected:
    // Every run of a test shares this folder; the rotation could not be seen otherwise.
    std::filesystem::path Data() const { return m_dir.Path() / "data"; }
    std::string CurrentLog() const { return ReadFile(Data() / "launcher.log"); }
    std::string PreviousLog() const { return ReadFile(Data() / "launcher-previous.log"); }

    // Runs the player for a few frames; gives its exit code, or -1 when it did not end normally.
    int RunPlayer(const std::string& scene) {
        // The braced list of several strings picks the overload that takes a vector, which adds
        // the data folder.
        return RunPlayer({"--scene", scene, "--max-frames", "5"}).exitCode;
    }

    // The game's assets with the launcher screen's document changed by `edit`.
    std::filesystem::path AssetsWithLauncherScreen(const std::function<void(std::string&)>& edit) {
        auto assets = m_dir.Path() / "assets";
        // Call this once per test: without an overwrite option, copying onto files that are
        // already there is an error. Changing a copy leaves the built assets as they are for other
        // tests.
        std::filesystem::copy(QUENMARK_BUILD_ASSETS_DIR, assets, std::filesystem::copy_options::recursive);
        std::string document = ReadFile(assets / "UI" / "Launcher.uxml");
        edit(document);
        testing_support::WriteFile(assets / "UI" / "Launcher.uxml", document);
        return assets;
    }

    testing_support::ProgramRun RunPlayer(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--data-dir", Data().string()});
        return testing_support::RunProgram("quenmark", arguments, m_dir.Path());
    }

    std::filesystem::path Scratch() const { return m_dir.Path(); }

    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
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
    // The first run finds no log to move, and must not leave an empty previous one.
    EXPECT_FALSE(std::filesystem::exists(Data() / "launcher-previous.log"));

    ASSERT_EQ(RunPlayer("Other"), 0);
    std::string second = CurrentLog();
    EXPECT_EQ(PreviousLog(), first);
    EXPECT_EQ(Count(second, LoadingLine), 1u) << second;

    ASSERT_EQ(RunPlayer("Other"), 0);
    // Only one older log is kept: after the third run it is the second run's, and the first run's
    // is gone.
    EXPECT_EQ(PreviousLog(), second);
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 1u) << CurrentLog();
}

TEST_F(StartHookRunTest, ARunInTheLaunchSceneLoadsNothing) {
    ASSERT_EQ(RunPlayer("Other"), 0);
    std::string before = CurrentLog();
    // A missing loading line alone could also mean that the hook never ran. The rotated log rules
    // that out.
    ASSERT_EQ(RunPlayer("Launch"), 0);
    EXPECT_EQ(PreviousLog(), before) << "the hook ran and rotated the logs";
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 0u) << CurrentLog();
}

TEST_F(StartHookRunTest, WhatTheFirstSceneLogsAsItWakesIsInTheLogFile) {
    // An ASSERT inside this function leaves only the function, not the test: the document then
    // stays unchanged, and the failure is still recorded.
    auto assets = AssetsWithLauncherScreen([](std::string& document) {
        auto button = document.find("<Button name=\"enter-button\"");
        ASSERT_NE(button, std::string::npos);
        // Erases from the tag to the end of its line and leaves the line break, so this relies on
        // the button standing on a line of its own.
        document.erase(button, document.find('\n', button) - button);
    });
    // Both ways into the launcher screen are tried: started directly, and loaded by the hook. Each
    // run starts a new log, so one error is expected per run and not two after the second.
    for (const char* scene : {"Launch", "Other"}) {
        ASSERT_EQ(RunPlayer({"--scene", scene, "--assets", assets.string(), "--max-frames", "5"}).exitCode, 0)
            << scene;
        EXPECT_EQ(Count(CurrentLog(),
                        "] [Exception] Unhandled error: The launcher screen has no enter button.\r\n"),
                  1u)
            << scene << "\n"
            << CurrentLog();
    }
    // This reads the log of the last run, so "Other" has to stay last in the list above.
    EXPECT_EQ(Count(CurrentLog(), LoadingLine), 1u) << "the launch-scene check still runs\n" << CurrentLog();
}

TEST_F(StartHookRunTest, WithoutTheStartHookTheSceneRunsAsItIsAndTheLogIsStillWritten) {
    // The title is the proof that the scene is still there: the script ends with 0 only if it
    // appears within 2 seconds.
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

    // The counter-check with the same script: the hook leaves for the launch scene, the title does
    // not appear in time, and the wait gives up with code 3.
    auto hooked = RunPlayer({"--scene", "WebSocketTest", "--script", (Scratch() / "title.script").string(),
                             "--max-frames", "300"});
    EXPECT_EQ(hooked.exitCode, 3) << "without the flag the launch scene replaces the tool";
}
