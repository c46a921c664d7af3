#pragma once

#include <filesystem>

namespace engine {

// Settings that every network connection of the player reads: web requests, resource downloads and
// WebSocket connections alike. Set once from the command line before the first frame; thread-safe.
class NetSettings {
public:
    // A PEM file of CA certificates trusted beside the system's store, so that a private server's
    // certificate verifies; empty for none.
    static void SetCaFile(std::filesystem::path file);
    static std::filesystem::path CaFile();
};

} // namespace engine
