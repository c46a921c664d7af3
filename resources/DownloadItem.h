#pragma once

#include "resources/ContentHash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace resources {

// One file to fetch into the cache.
struct DownloadItem {
    std::string name;  // manifest name, for messages and callbacks
    std::string entry; // cache entry name
    ContentHash hash;
    int64_t size = 0;
    std::vector<std::string> urls; // tried in turn, one per try
};

// How a downloader fetches its files.
struct DownloadOptions {
    // Slower than this a transfer is as good as stalled: a 16 MiB file would take over an hour.
    static constexpr int64_t LowSpeedFloorBytesPerSecond = 4 * 1024;

    int maxInFlight = 10;
    int tries = 3;
    // A transfer that moves less than lowSpeedBytesPerSecond for stallSeconds fails its try.
    int stallSeconds = 30;
    int64_t lowSpeedBytesPerSecond = LowSpeedFloorBytesPerSecond;
};

} // namespace resources
