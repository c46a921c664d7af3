/*
 * Keeps the process-wide folders and the quit request in file-level variables behind static
 * methods. Both paths stay empty until Configure runs. Quit ends nothing itself: it records a code
 * and a flag, to be read through ExitCode and IsQuitRequested. The quit values are atomic, while
 * the paths have no guard, so they must be set before other threads read them.
 */
#include "engine/core/Application.h"

#include <atomic>
#include <cstdlib>

namespace engine {

namespace {
std::filesystem::path s_persistentDataPath;
std::filesystem::path s_assetsPath;
std::atomic<bool> s_quitRequested{false};
std::atomic<int> s_exitCode{0};
} // namespace

const char* RuntimePlatformName(RuntimePlatform platform) {
    switch (platform) {
    case RuntimePlatform::LinuxPlayer:
        return "LinuxPlayer";
    case RuntimePlatform::WindowsPlayer:
        return "WindowsPlayer";
    case RuntimePlatform::OSXPlayer:
        return "OSXPlayer";
    }
    return "Unknown";
}

std::filesystem::path Application::PersistentDataPath() { return s_persistentDataPath; }
std::filesystem::path Application::AssetsPath() { return s_assetsPath; }
std::filesystem::path Application::StreamingAssetsPath() { return s_assetsPath / "StreamingAssets"; }
RuntimePlatform Application::Platform() { return RuntimePlatform::LinuxPlayer; }

void Application::Quit(int exitCode) {
    s_exitCode = exitCode;
    // Set after the code, so a thread that sees the flag also sees the exit code that belongs to
    // it.
    s_quitRequested = true;
}

bool Application::IsQuitRequested() { return s_quitRequested; }
int Application::ExitCode() { return s_exitCode; }

void Application::Configure(std::filesystem::path persistentDataPath, std::filesystem::path assetsPath) {
    s_persistentDataPath = std::move(persistentDataPath);
    s_assetsPath = std::move(assetsPath);
}

void Application::ResetQuit() {
    s_quitRequested = false;
    s_exitCode = 0;
}

std::filesystem::path Application::DefaultPersistentDataPath() {
    // An empty variable counts as unset here and below; with neither usable, the working directory
    // serves.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "quenmark";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "quenmark";
    return std::filesystem::current_path() / "quenmark-data";
}

std::filesystem::path Application::ExecutableFolder() {
    std::error_code error;
    // The error overload turns a failed lookup into an empty path instead of an exception.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

} // namespace engine
