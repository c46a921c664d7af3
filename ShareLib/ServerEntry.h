#pragma once

#include "engine/core/Json.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One server address of the server list. An empty text is an absent one.
struct ServerEntry {
    // Everything before the host, its separator included: scheme + host starts a URL.
    std::string scheme;
    std::string host;
    // Written into a URL only from 1000 on.
    uint16_t port = 0;
    bool isPreferred = false;
    bool isForced = false;
    // Game-server group when set, resource-server group otherwise.
    bool isGameServer = false;
    // Higher wins in every pick.
    int32_t priority = 0;
    // Only these entries can be the default pick of their group.
    bool isDefaultCandidate = false;
};

QUENMARK_JSON_RECORD(ServerEntry, scheme, host, port, isPreferred, isForced, isGameServer, priority,
                     isDefaultCandidate)

// Lists share their entries: a filtered list or the current list hold the very same objects.
using ServerEntryList = std::vector<std::shared_ptr<ServerEntry>>;
