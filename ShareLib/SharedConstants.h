#pragma once

#include <string>

// Fixed texts that more than one class of the launcher uses, each kept in one place.
class SharedConstants {
public:
    // The game's version: shown on the launcher screen and a path segment of the code and
    // metadata locations.
    static std::string GetVersion();

    static constexpr const char* Version = "1.0.0";
    // Last run's log, beside the current one in the persistent data folder.
    static constexpr const char* PreviousLogFileName = "launcher-previous.log";
    // Everything before the host in a server URL, so scheme + host starts a URL.
    static constexpr const char* DefaultScheme = "http://";
    static constexpr const char* PortSeparator = ":";
    // The resource cache, under the persistent data folder.
    static constexpr const char* CacheFolderName = "ResourceCache";
    // Line end of the on-screen logs.
    static constexpr const char* LogLineEnd = "\n";
    // Ends a progress line and a text that was cut short.
    static constexpr const char* TrailingMark = "...";
};
