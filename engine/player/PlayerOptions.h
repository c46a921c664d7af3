#pragma once

#include "engine/world/Screen.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine {

struct PlayerOptions {
    std::filesystem::path dataDir;
    std::filesystem::path assetsDir;
    std::string firstScene;
    int64_t maxFrames = -1; // -1: until the game quits
    int fps = 60;
    bool headless = true;
    int screenWidth = Screen::DefaultWidth; // the game view of a headless run; a window's first size
    int screenHeight = Screen::DefaultHeight;
    bool trace = false;
    bool help = false; // --help: print the usage and run nothing
    bool runStartHooks = true; // false: the scene runs as it is (side tools tried on their own)
    std::filesystem::path script;
    std::filesystem::path caFile; // extra CA certificates for the player's connections
    std::vector<std::pair<std::string, std::string>> textPrefs;
    std::vector<std::pair<std::string, int32_t>> intPrefs;

    // Parses the command line; on a bad argument returns nothing and fills `error`.
    static std::optional<PlayerOptions> Parse(int argc, char** argv, std::string& error);
    static const char* Usage();
};

} // namespace engine
