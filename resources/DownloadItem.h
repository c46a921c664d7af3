#pragma once

#include "resources/ContentHash.h"

#include <cstdint>
#include <string>

namespace resources {

// One file to fetch into the cache. Its addresses are asked for when a try begins: a download of
// a hundred thousand files does not hold two URLs for each.
struct DownloadItem {
    std::string name; // manifest name, for messages, callbacks and the addresses
    ContentHash hash;
    int64_t size = 0;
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
