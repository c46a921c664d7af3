// Runs the real player on a tiny scene of its own, with a script and the trace.

#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sstream>

using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each test gets a fresh assets folder with one scene and one UI document, so the trace holds
// little besides the four elements below.
class PlayerAutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scene is found by its file name without the ending: "Automation" is what Play passes
        // to --scene. The source path is relative to the assets folder, so renaming either file
        // means changing the other mention too.
        WriteFile(dir.Path() / "assets" / "Scenes" / "Automation.scene.json",
                  R"({"objects": [{"name": "Screen", "components": [
                        {"type": "UIDocument", "fields": {"source": "UI/Automation.uxml"}}]}]})");
        // The elements differ in what the trace can report of them: a text, a typed value, a
        // switch and an enabled state. Nothing in the scene enables the button, and the tests that
        // wait for that rely on it.
        WriteFile(dir.Path() / "assets" / "UI" / "Automation.uxml", R"(<UXML>
    <Label name="status" text="Ready"/>
    <TextField name="host"/>
    <Toggle name="auto" text="Automatic"/>
    <Button name="enter" text="Enter" enabled="false"/>
</UXML>
)");
    }

    // The script always goes to script.txt, the name the expected error messages start with. The
    // frame limit also ends a run whose script would never finish by itself.
    ProgramRun Play(const std::string& script, int maxFrames = 2000) {
        WriteFile(dir.Path() / "script.txt", script);
        return RunProgram("quenmark",
                          {"--data-dir", (dir.Path() / "data").string(), "--assets",
                           (dir.Path() / "assets").string(), "--scene", "Automation", "--script",
                           (dir.Path() / "script.txt").string(), "--trace", "--max-frames",
                           std::to_string(maxFrames)},
                          dir.Path());
    }

    TempDir dir;
};

} // namespace

TEST_F(PlayerAutomationTest, AScriptDrivesTheUiAndTheTraceShowsEachChange) {
    // Frame 1 reports the starting state. The typing shows up in frame 2 and the toggle in frame
    // 5, so the two waits are checked by the silence of frames 3 and 4 as well as by the changes.
    auto run = Play("wait-text status Ready\nframes 1\ntype host example.org\nframes 2\ntoggle auto on\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.HasLine("TRACE 1 status text=Ready")) << run.out;
    EXPECT_TRUE(run.HasLine("TRACE 1 host value=")) << run.out;
    EXPECT_TRUE(run.HasLine("TRACE 1 enter enabled=false")) << run.out;
    EXPECT_TRUE(run.HasLine("TRACE 2 host value=example.org")) << run.out;
    EXPECT_TRUE(run.HasLine("TRACE 5 auto value=true")) << run.out;
    // The trailing space matters: "TRACE 3" alone would also match frame 30.
    for (const char* quiet : {"TRACE 3 ", "TRACE 4 ", "TRACE 6 "})
        EXPECT_EQ(run.out.find(quiet), std::string::npos) << "nothing changed in that frame\n" << run.out;
}

TEST_F(PlayerAutomationTest, AWaitThatRunsOutEndsThePlayerWithCode3) {
    auto run = Play("# enter never becomes enabled here\nwait-enabled enter 0.3\nquit 0\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(
        run.err.find(
            "script.txt:2: wait-enabled enter 0.3: gave up waiting after 0.3 s: enter is still disabled"),
        std::string::npos)
        << run.err;
}

TEST_F(PlayerAutomationTest, AScriptCutShortByTheFrameLimitEndsWithCode3) {
    // A wait of 100 seconds outlasts five frames by far, so the frame limit is what ends this run
    // and the message must name it instead of the waiting time.
    auto run = Play("wait-enabled enter 100\n", 5);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(
        run.err.find("script.txt:1: wait-enabled enter 100: the frame limit (--max-frames 5) was reached"),
        std::string::npos)
        << run.err;
}

TEST_F(PlayerAutomationTest, AFaultyScriptEndsThePlayerWithCode2BeforeTheFirstFrame) {
    // The first line is valid and only the second is wrong. That no frame ran shows the whole
    // script is checked before its first action is carried out.
    auto run = Play("click enter\npress-key F1\n");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("script.txt:2: unknown action 'press-key'"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "no frame ran";
}

TEST_F(PlayerAutomationTest, ACaFileThatCannotBeReadEndsThePlayerWithCode1BeforeTheFirstFrame) {
    // Two ways to be unreadable: a path where nothing exists, and a folder, which exists but is no
    // file.
    for (auto file : {dir.Path() / "missing.pem", dir.Path()}) {
        SCOPED_TRACE(file.string());
        auto run = RunProgram("quenmark",
                              {"--data-dir", (dir.Path() / "data").string(), "--assets",
                               (dir.Path() / "assets").string(), "--scene", "Automation", "--trace",
                               "--ca-file", file.string(), "--max-frames", "3"},
                              dir.Path());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("the CA file " + file.string() +
                               " given with --ca-file is not a file that can be read"),
                  std::string::npos)
            << run.err;
        // The trace is switched on, so a first frame would have left lines on standard output.
        EXPECT_EQ(run.out, "") << "no frame ran";
    }
}
