#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ServerEntry {
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    bool isPreferred = false;
    bool isForced = false;
    bool isGameServer = false;
    int32_t priority = 0;
    bool isDefaultCandidate = false;
};

using ServerEntryList = std::vector<std::shared_ptr<ServerEntry>>;

class ServerConfig {
public:
    static bool IsResourceServer(const ServerEntry& entry) { return !entry.isGameServer; }
    static bool IsGameServer(const ServerEntry& entry) { return entry.isGameServer; }
};
