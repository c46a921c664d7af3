#pragma once

#include "engine/core/Result.h"

#include <cstddef>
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
    // A body whose length is announced is received into a string of that capacity plus
    // `spareBytes`, so that a reader that needs room after the text can take it as it is.
    static engine::Result<std::string> Get(const std::string& url, int timeoutSeconds, int64_t maxBytes,
                                           std::stop_token stop, size_t spareBytes = 0);
};

} // namespace resources
