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
    int maxInFlight = 10;
    int tries = 3;
    int stallSeconds = 30;
};

} // namespace resources
