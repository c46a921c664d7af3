// Runs the real player on the side tools' demo scene, flown by a script.

#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ToolsSceneRunTest, ThePlayerRunsTheToolsSceneUnderScriptedKeysAndAxes) {
    TempDir dir;
    // The axis name "Mouse X" is quoted because it contains a space. LeftShift stays down from
    // before the first frame until after the second press of F, and the script quits long before
    // the limit of 200 frames.
    WriteFile(dir.Path() / "fly.script", R"(axis Vertical 1
axis "Mouse X" 0.5
key-down LeftShift
frames 5
key-press F
frames 2
key-press F
key-up LeftShift
quit 0
)");
    // The assets folder is a string literal that the compiler joins to its neighbours. Only
    // standard error is captured.
    std::string command =
        std::string(QUENMARK_BIN_DIR) + "/quenmark --data-dir '" + (dir.Path() / "data").string() +
        "' --assets '" QUENMARK_BUILD_ASSETS_DIR "' --scene Tools --screen 1920x1080 --script '" +
        (dir.Path() / "fly.script").string() + "' --max-frames 200 2> '" + (dir.Path() / "err.txt").string() +
        "'";
    int status = std::system(command.c_str());
    auto errors = ReadFile(dir.Path() / "err.txt");
    // Stops here after an abnormal end, because WEXITSTATUS means something only for a normal
    // exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    // An exit code of 0 is not enough: a problem that was merely logged must fail the test too.
    EXPECT_EQ(errors.find("[Warning]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[Error]"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("[Exception]"), std::string::npos) << errors;
}
