// The window front end is a module the player loads from beside its executable when a window
// opens: a headless run loads none of the window's libraries, and a window that cannot be opened,
// the module missing or broken among the reasons, is an error with exit code 1, not a crash.

#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// An environment variable set (or, with nullopt, unset) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Every library the dynamic loader loaded into a run, as it named them (LD_DEBUG=files), whether
// an executable needed it or a program loaded it.
std::vector<std::string> LoadedLibraries(const std::string& err) {
    static const std::regex line(R"(file=(\S+) \[\d+\];  (needed|dynamically loaded) by )");
    std::vector<std::string> libraries;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        libraries.push_back((*it)[1].str());
    return libraries;
}

// Those of the window: the module, SDL2, OpenGL, the X11 and Wayland clients, sound.
std::vector<std::string> WindowLibraries(const std::vector<std::string>& libraries) {
    static const std::regex window(R"((quenmark-window|libSDL2|libGL|libOpenGL|libEGL|libX|libxcb|libwayland|)"
                                   R"(libpulse|libasound)[-.\w]*)");
    std::vector<std::string> found;
    for (auto& library : libraries)
        if (std::regex_match(std::filesystem::path(library).filename().string(), window))
            found.push_back(library);
    return found;
}

class WindowModuleTest : public ::testing::Test {
protected:
    ProgramRun RunPlayer(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.end(),
                         {"--data-dir", (m_dir.Path() / "data").string(), "--max-frames", "3"});
        return RunProgram(program, arguments, m_dir.Path(), std::chrono::seconds(60));
    }

    ProgramRun RunReportingLibraries(std::vector<std::string> arguments) {
        ScopedEnv debug("LD_DEBUG", "files");
        return RunPlayer("quenmark", std::move(arguments));
    }

    TempDir m_dir;
};

TEST_F(WindowModuleTest, AHeadlessRunLoadsNoneOfTheWindowsLibraries) {
    auto run = RunReportingLibraries({});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto libraries = LoadedLibraries(run.err);
    ASSERT_TRUE(std::ranges::any_of(libraries, [](auto& name) { return name.starts_with("libcurl"); }))
        << "the loader's report was read:\n"
        << run.err;
    EXPECT_EQ(WindowLibraries(libraries), std::vector<std::string>{});
}

TEST_F(WindowModuleTest, AWindowLoadsTheModuleFromBesideThePlayer) {
    const auto& display = testing_support::XvfbDisplay::Shared();
    ASSERT_FALSE(display.Name().empty()) << display.Error();
    display.Use();
    auto run = RunReportingLibraries({"--window"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto window = WindowLibraries(LoadedLibraries(run.err));
    EXPECT_EQ(std::ranges::count(window, (testing_support::BinDir() / "quenmark-window.so").string()), 1)
        << testing::PrintToString(window);
    EXPECT_TRUE(std::ranges::any_of(window, [](auto& name) { return name.starts_with("libSDL2"); }))
        << testing::PrintToString(window);
}

TEST_F(WindowModuleTest, AWindowThatCannotOpenIsAnErrorOfItsOwn) {
    // The player in a folder of its own, beside the row's module, without a display. The loader's
    // search path points at the build's module: only the one beside the player counts.
    auto player = m_dir.Path() / "bin" / "quenmark";
    std::filesystem::create_directories(player.parent_path());
    std::error_code linked;
    std::filesystem::create_hard_link(testing_support::BinDir() / "quenmark", player, linked);
    if (linked)
        std::filesystem::copy_file(testing_support::BinDir() / "quenmark", player);
    auto module = player.parent_path() / "quenmark-window.so";
    ScopedEnv search("LD_LIBRARY_PATH", testing_support::BinDir().string());
    ScopedEnv display("DISPLAY", std::nullopt);

    enum class Module { None, NotALibrary, Built };
    struct Row {
        const char* name;
        Module module;
        std::string error;
    };
    const std::string unusable = "cannot open a window: the window module cannot be used: " + module.string();
    const Row rows[] = {
        {"no module", Module::None, unusable + ": cannot open shared object file"},
        {"not a library", Module::NotALibrary, unusable + ": "},
        {"the module, no display", Module::Built, "cannot open a window: there is no display to open"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(module);
        if (row.module == Module::NotALibrary)
            WriteFile(module, std::string(4096, 'x'));
        if (row.module == Module::Built)
            std::filesystem::copy_file(testing_support::BinDir() / "quenmark-window.so", module);
        auto run = RunPlayer(player.string(), {"--window", "--assets", QUENMARK_BUILD_ASSETS_DIR});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("quenmark: " + row.error), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Run the player with --headless"), std::string::npos) << run.err;
    }
}

} // namespace
