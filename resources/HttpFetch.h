#pragma once

#include "engine/core/Result.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace resources {

// One blocking GET into memory, for the small files of a package (version, manifest, hash), made
// with the player's HTTP set-up (engine::HttpTransfer). Runs on the calling worker thread; a stop
// request ends it within a fraction of a second.
class HttpFetch {
public:
    // The body of a 2xx answer, or an error that starts with the address and says why it failed.
    static engine::Result<std::string> Get(const std::string& url, int timeoutSeconds, int64_t maxBytes,
                                           std::stop_token stop);
};

} // namespace resources
