// The real player with the game's own assets: the launcher screen as a user first sees it.

#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The order here is part of the test: the first test looks for these names in the log one after
// another, so the array must follow the order in which the log reports them.
const char* const MetadataAssemblies[] = {"QuenmarkEngine", "QuenmarkRuntime", "QuenmarkResources",
                                          "QuenmarkShareLib", "QuenmarkLauncher"};

struct PlayerRun {
    int exitCode = -1;
    std::string out;
    std::string err;

    // Matches a whole line, not a part of one. The newline put before both texts lets the very
    // first line match too, and the one after it keeps "enabled=true" from matching a longer
    // value. The last line of the output counts only if it ends in a newline.
    bool HasLine(const std::string& line) const {
        return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
    }
};

class LauncherScreenE2ETest : public ::testing::Test {
protected:
    std::filesystem::path Data() const { return dir.Path() / "data"; }

    // Runs the player on the game's assets, which the build puts beside its binary.
    PlayerRun Play(const std::string& script) {
        const char* bin = std::getenv("QUENMARK_BIN");
        // The failure is recorded here, but a helper cannot stop its caller. The default result
        // carries exit code -1, so the callers' checks for 0 or 3 fail as well.
        if (!bin) {
            ADD_FAILURE() << "QUENMARK_BIN is not set; run the test through ctest";
            return {};
        }
        WriteFile(dir.Path() / "script.txt", script);
        std::string command = std::string(bin) + "/quenmark --data-dir '" + Data().string() + "' --script '" +
                              (dir.Path() / "script.txt").string() + "' --trace --max-frames 3000 > '" +
                              (dir.Path() / "out.txt").string() + "' 2> '" +
                              (dir.Path() / "err.txt").string() + "'";
        int status = std::system(command.c_str());
        PlayerRun run;
        // std::system gives a wait status, not the exit code, so the code has to be unpacked from
        // it. Anything but a normal exit becomes -1, which no test expects.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(dir.Path() / "out.txt");
        run.err = ReadFile(dir.Path() / "err.txt");
        return run;
    }

    TempDir dir;
};

} // namespace

TEST_F(LauncherScreenE2ETest, TheScreenComesUpReadyToUpdateAndQuitEndsTheGame) {
    auto run = Play("wait-enabled update-button 10\nclick quit-button\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"TRACE 1 update-button enabled=true", "TRACE 1 settings-button enabled=true",
                             "TRACE 1 enter-button enabled=false", "TRACE 1 quit-button enabled=true",
                             "TRACE 1 server-settings-panel display=none"})
        EXPECT_TRUE(run.HasLine(line)) << line << "\n" << run.out;
    // The lines above pin the state in frame 1 only. This search covers every frame of the trace,
    // so the panel must not open at any time before the quit.
    EXPECT_EQ(run.out.find("server-settings-panel display=flex"), std::string::npos) << run.out;

    std::string log = ReadFile(Data() / "launcher.log");
    size_t at = 0;
    for (const char* name : MetadataAssemblies) {
        // The text starts at the closing bracket, so whatever precedes it in the log line does not
        // matter. The log ends its lines with CRLF, which is part of the match.
        std::string line = std::string("] [Log] AOT metadata of ") + name + " loaded: OK\r\n";
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "in order: " << line << "\n" << log;
        // The next search starts behind this match. A name logged too early is therefore not
        // found, and the test fails although the line exists.
        at = found + line.size();
    }
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Exception]"), std::string::npos) << log;
}

TEST_F(LauncherScreenE2ETest, SettingsOpensThePanel) {
    auto run = Play("wait-enabled settings-button 10\nframes 2\nclick settings-button\nframes 2\nquit 0\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.HasLine("TRACE 1 server-settings-panel display=none")) << run.out;
    // The closed state is checked in frame 1, but the frame in which the panel opens is left open,
    // so the match begins after the frame number.
    EXPECT_NE(run.out.find(" server-settings-panel display=flex\n"), std::string::npos) << run.out;
}

TEST_F(LauncherScreenE2ETest, AWaitForSomethingThatNeverComesEndsWithCode3) {
    // The limit is 0.3 seconds. If the wait let the script go on, "quit 0" would end the run with
    // 0 instead of 3.
    auto run = Play("# nothing enables enter before an update\nwait-enabled enter-button 0.3\nquit 0\n");
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("enter-button is still disabled"), std::string::npos) << run.err;
}
