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
    int maxInFlight = 10;
    int tries = 3;
    int stallSeconds = 30;
};

} // namespace resources
