// The player on a data folder that cannot take a preference store: a full disk, or an empty
// folder that is read-only. The run goes on with its settings in memory unless the command line
// gives preferences that must be stored.

#include "tests/support/ChildProcess.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

using testing_support::ChildProcess;
using testing_support::TempDir;
namespace PrivateMounts = testing_support::PrivateMounts;

namespace {

// How the data folder is made unable to take the store; the test turns each value into a mount set
// up before the player starts.
enum class Folder { FullDisk, ReadOnly };

// One row of the table: the folder, options added to the usual ones, the exit code, one text that
// standard error must contain and one that it must not.
struct Case {
    const char* name;
    Folder folder;
    std::vector<std::string> extraArguments;
    int exitCode;
    const char* stderrHas;
    const char* stderrLacks;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the bytes of the struct.
void PrintTo(const Case& test, std::ostream* out) {
    *out << test.name;
}

// The two outcomes a case can have. Rows that go on in memory expect the report and exclude the
// refusal; the row with a preference expects the refusal.
const char* const StoreRefused = "quenmark: cannot store the preferences given on the command line";
const char* const StoreReported = "could not be opened";

class PlayerDataFolderTest : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};

} // namespace

TEST_P(PlayerDataFolderTest, ThePlayerStartsWithItsSettingsInMemoryUnlessPreferencesAreGiven) {
    const Case& test = GetParam();
    auto data = dir.Path() / "data";
    // The folder has to exist before it can be mounted over or made read-only.
    std::filesystem::create_directories(data);
    // The outcome comes back as text, told apart by its start: "skip: " when the folder could not
    // be set up, "exit " and the code when the player ran, and a bare error otherwise.
    std::string result = ChildProcess::Run([&] {
        std::string error = test.folder == Folder::FullDisk ? PrivateMounts::MountSmallDisk(data, 64 * 1024)
                                                            : PrivateMounts::MakeReadOnly(data);
        if (!error.empty())
            return "skip: " + error;
        // Filling comes after mounting, so that it is the 64 KiB disk that fills up. A failure
        // here has no "skip: " before it and therefore fails the test at the exit code check.
        if (test.folder == Folder::FullDisk && !(error = PrivateMounts::FillDisk(data)).empty())
            return error;
        std::vector<std::string> arguments = {"--scene",     "Other",        "--data-dir",
                                              data.string(), "--max-frames", "3"};
        arguments.insert(arguments.end(), test.extraArguments.begin(), test.extraArguments.end());
        auto run = testing_support::RunProgram("quenmark", arguments, dir.Path());
        return "exit " + std::to_string(run.exitCode) + "\n" + run.err;
    });
    if (result.starts_with("skip: "))
        GTEST_SKIP() << result;
    // The line break closes the number: without it, an expected 1 would also accept "exit 12".
    EXPECT_TRUE(result.starts_with("exit " + std::to_string(test.exitCode) + "\n")) << result;
    EXPECT_NE(result.find(test.stderrHas), std::string::npos) << result;
    EXPECT_EQ(result.find(test.stderrLacks), std::string::npos) << result;
}

// The first two rows differ only in the folder and the last two only in the stored preference, so
// a failing row points at one cause.
INSTANTIATE_TEST_SUITE_P(
    Folders, PlayerDataFolderTest,
    ::testing::Values(Case{"FullDisk", Folder::FullDisk, {}, 0, StoreReported, StoreRefused},
                      Case{"EmptyReadOnlyFolder", Folder::ReadOnly, {}, 0, StoreReported, StoreRefused},
                      Case{"ReadOnlyFolderWithAPreference",
                           Folder::ReadOnly,
                           {"--pref-int", "Quenmark.AutoSelectServers=0"},
                           1,
                           StoreRefused,
                           "no first scene"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
