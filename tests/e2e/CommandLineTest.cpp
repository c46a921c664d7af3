// Every program the build makes, as a user first meets it on the command line: --help shows how to
// use it, an option it does not know is named and refused.

#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <unistd.h>

using testing_support::BinDir;
using testing_support::RunProgram;
using testing_support::TempDir;

namespace {

// The executables of the bin folder; the window module beside them is none.
std::vector<std::string> ProgramsOfTheBuild() {
    std::vector<std::string> programs;
    for (auto& entry : std::filesystem::directory_iterator(BinDir()))
        if (entry.is_regular_file() && access(entry.path().c_str(), X_OK) == 0 &&
            entry.path().extension() != ".so")
            programs.push_back(entry.path().filename().string());
    std::sort(programs.begin(), programs.end());
    return programs;
}

bool ShowsUsage(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("usage:") != std::string::npos;
}

} // namespace

TEST(CommandLineTest, EveryProgramAnswersHelpAndRefusesAnUnknownOptionByName) {
    auto programs = ProgramsOfTheBuild();
    // The benchmarks are not built in every configuration; these programs are.
    for (const char* expected :
         {"quenmark", "quenmark-pack", "quenmark-serve", "quenmark-sign", "quenmark-aot-metadata"})
        EXPECT_NE(std::find(programs.begin(), programs.end(), expected), programs.end()) << expected;
    TempDir dir;
    // Bounded, so a program that takes the unknown option for a run of its own fails here, not by hanging.
    auto limit = std::chrono::seconds(20);
    for (auto& program : programs) {
        SCOPED_TRACE(program);
        auto help = RunProgram(program, {"--help"}, dir.Path(), limit);
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_TRUE(ShowsUsage(help.out)) << "the usage on standard output:\n" << help.out;

        auto unknown = RunProgram(program, {"--no-such-option"}, dir.Path(), limit);
        EXPECT_EQ(unknown.exitCode, 2) << unknown.out << unknown.err;
        std::string firstLine = unknown.err.substr(0, unknown.err.find('\n'));
        EXPECT_NE(firstLine.find("'--no-such-option'"), std::string::npos) << unknown.err;
        EXPECT_TRUE(ShowsUsage(unknown.err.substr(firstLine.size()))) << unknown.err;
        EXPECT_EQ(unknown.out, "") << "nothing ran";
    }
}

TEST(CommandLineTest, ThePlayerSaysWhatToGiveInsteadOfAnArgumentItCannotUse) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "empty-assets");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--fps", "0"}, 2, "quenmark: --fps needs a positive whole number, got '0'"},
        {{"--max-frames", "-1"}, 2, "quenmark: --max-frames needs a positive whole number, got '-1'"},
        {{"--assets", (dir.Path() / "nonexistent").string()},
         1,
         "quenmark: the assets folder " + (dir.Path() / "nonexistent").string() + " does not exist"},
        {{"--assets", (dir.Path() / "empty-assets").string()},
         1,
         "quenmark: the assets folder " + (dir.Path() / "empty-assets").string() + " has no scenes"},
        {{"--script", dir.Path().string()}, 2, "the script cannot be read"},
    };
    for (auto& [arguments, exitCode, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        arguments.insert(arguments.begin(), {"--data-dir", (dir.Path() / "data").string()});
        auto run = RunProgram("quenmark", arguments, dir.Path(), std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}
