#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

namespace resources {

// One blocking GET into memory, for the small files of a package (version, manifest, hash), made
// with the player's HTTP set-up (engine::HttpTransfer). Runs on the calling worker thread; a stop
// request ends it within a fraction of a second.
class HttpFetch {
public:
    struct Result {
        bool ok = false;
        long status = 0;
        std::string body;
        std::string error; // the address, then why it failed
    };

    static Result Get(const std::string& url, int timeoutSeconds, int64_t maxBytes, std::stop_token stop);
};

} // namespace resources
