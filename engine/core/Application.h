#pragma once

#include <filesystem>
#include <string>

namespace engine {

enum class RuntimePlatform { LinuxPlayer, WindowsPlayer, OSXPlayer };

const char* RuntimePlatformName(RuntimePlatform platform);

// The running game: its folders, its platform, and the request to quit.
class Application {
public:
    // Writable folder kept across runs: log files, preferences, the resource cache.
    static std::filesystem::path PersistentDataPath();
    // The game's assets: scenes and UI documents; StreamingAssets below it holds files shipped as they are.
    static std::filesystem::path AssetsPath();
    static std::filesystem::path StreamingAssetsPath();
    static RuntimePlatform Platform();

    // Ends the player after the current frame with the given exit code.
    static void Quit(int exitCode = 0);
    static bool IsQuitRequested();
    static int ExitCode();

    // Set by the player (or a test) before the first frame.
    static void Configure(std::filesystem::path persistentDataPath, std::filesystem::path assetsPath);
    static void ResetQuit();

    // $XDG_DATA_HOME/quenmark, or ~/.local/share/quenmark.
    static std::filesystem::path DefaultPersistentDataPath();
    // The folder of the running executable; empty when the system does not say.
    static std::filesystem::path ExecutableFolder();
};

} // namespace engine
