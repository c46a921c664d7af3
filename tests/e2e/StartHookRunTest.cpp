#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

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
        const char* bin = std::getenv("QUENMARK_BIN");
        if (!bin) {
            ADD_FAILURE() << "QUENMARK_BIN is not set; run the test through ctest";
            return -1;
        }
        std::vector<std::string> args = {std::string(bin) + "/quenmark", "--scene", scene, "--data-dir",
                                         Data().string(), "--max-frames", "5"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        auto output = (m_dir.Path() / "player-output.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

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
