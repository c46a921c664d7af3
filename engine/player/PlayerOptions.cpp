/*
 * Turns the command line into a PlayerOptions in one pass from left to right. Parse stops at the
 * first argument it cannot use and returns nothing, with the reason in error. The two helpers only
 * report success or failure, and Parse words the message around the text as the user typed it.
 * Paths and scene names are taken as given; Player::Run finds out later whether they can be used.
 */
#include "engine/player/PlayerOptions.h"

#include <charconv>

namespace engine {

namespace {

// The whole text must be a number: '60x', an empty text, a leading space or plus sign and a value
// beyond 64 bits all fail.
bool ParseInt(const std::string& text, int64_t& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Cuts at the first equals sign: 'a=b=c' gives key 'a' and value 'b=c', 'a=' gives an empty value,
// and '=b' is refused for its empty key.
bool SplitPair(const std::string& text, std::string& key, std::string& value) {
    auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    key = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

} // namespace

const char* PlayerOptions::Usage() {
    return "usage: quenmark [options]\n"
           "  --data-dir DIR      persistent data: log files, preferences, resource cache\n"
           "  --assets DIR        the game's assets: scenes, UI documents, StreamingAssets\n"
           "  --scene NAME        first scene (default: the game's own first scene)\n"
           "  --no-start-hook     run the first scene as it is: no start hook replaces it\n"
           "  --max-frames N      stop after N frames\n"
           "  --fps N             frame cap (default 60)\n"
           "  --pref KEY=TEXT     store a text preference before the first frame\n"
           "  --pref-int KEY=N    store an integer preference before the first frame\n"
           "  --script FILE       play the user actions of FILE (see docs/automation.md)\n"
           "  --trace             print every change on screen as a TRACE line\n"
           "  --screen WxH        size of the game view (default 1280x720); a window opens at it\n"
           "  --ca-file FILE      trust the CA certificates in FILE (PEM) beside the system's, for a\n"
           "                      private server's web requests, downloads and WebSocket connections\n"
           "  --headless          no window (the default)\n"
           "  --window            a window showing the UI documents and the immediate-mode GUI, with\n"
           "                      keyboard and mouse\n"
           "  --help              print this and exit\n";
}

std::optional<PlayerOptions> PlayerOptions::Parse(int argc, char** argv, std::string& error) {
    PlayerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument whatever it looks like, so '--scene --trace' names a scene
        // '--trace'. Moving i on keeps the loop from reading the value as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text, key, item;
        int64_t number = 0;
        if (arg == "--data-dir") {
            if (!value(text))
                return std::nullopt;
            options.dataDir = text;
        } else if (arg == "--assets") {
            if (!value(text))
                return std::nullopt;
            options.assetsDir = text;
        } else if (arg == "--scene") {
            if (!value(options.firstScene))
                return std::nullopt;
        } else if (arg == "--max-frames" || arg == "--fps") {
            if (!value(text))
                return std::nullopt;
            if (!ParseInt(text, number) || number < 1) {
                error = arg + " needs a positive whole number, got '" + text + "'";
                return std::nullopt;
            }
            if (arg == "--fps")
                options.fps = static_cast<int>(number);
            else
                options.maxFrames = number;
        } else if (arg == "--pref" || arg == "--pref-int") {
            if (!value(text))
                return std::nullopt;
            if (!SplitPair(text, key, item)) {
                error = arg + " needs KEY=VALUE, got '" + text + "'";
                return std::nullopt;
            }
            if (arg == "--pref") {
                // Repeated options add up in command-line order, and Player::Run stores them in
                // that order.
                options.textPrefs.emplace_back(key, item);
            } else {
                // Read as 64 bits first, so 2147483648 parses and is then refused here instead of
                // wrapping in the cast below.
                if (!ParseInt(item, number) || number < INT32_MIN || number > INT32_MAX) {
                    error = arg + " needs a 32-bit whole number, got '" + item + "'";
                    return std::nullopt;
                }
                options.intPrefs.emplace_back(key, static_cast<int32_t>(number));
            }
        } else if (arg == "--script") {
            if (!value(text))
                return std::nullopt;
            options.script = text;
        } else if (arg == "--no-start-hook") {
            options.runStartHooks = false;
        } else if (arg == "--ca-file") {
            if (!value(text))
                return std::nullopt;
            options.caFile = text;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--screen") {
            if (!value(text))
                return std::nullopt;
            // '1920x1080' splits at index 4 into 1920 and 1080. In '1920x1080x2' the second part
            // is '1080x2', which ParseInt refuses, and a capital X is not taken as the separator.
            // Each side must be 1 to 65535.
            auto x = text.find('x');
            int64_t width = 0, height = 0;
            if (x == std::string::npos || !ParseInt(text.substr(0, x), width) ||
                !ParseInt(text.substr(x + 1), height) || width < 1 || height < 1 || width > 65535 ||
                height > 65535) {
                error = "--screen needs WIDTHxHEIGHT in pixels, e.g. 1920x1080, got '" + text + "'";
                return std::nullopt;
            }
            options.screenWidth = static_cast<int>(width);
            options.screenHeight = static_cast<int>(height);
        } else if (arg == "--headless") {
            // When both this and --window are given, the later one wins.
            options.headless = true;
        } else if (arg == "--window") {
            options.headless = false;
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so arguments after --help are not looked at, while a bad one before
            // it has already failed.
            options.help = true;
            return options;
        } else {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    return options;
}

} // namespace engine
