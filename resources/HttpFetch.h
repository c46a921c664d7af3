#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

namespace resources {

// One blocking GET into memory with libcurl, for the small files of a package (version, manifest,
// hash). Runs on the calling worker thread; a stop request ends it within a fraction of a second.
class HttpFetch {
public:
    struct Result {
        bool ok = false;
        long status = 0;
        std::string body;
        std::string error; // why it failed, naming the address
    };

    static Result Get(const std::string& url, int timeoutSeconds, int64_t maxBytes, std::stop_token stop);

    // A short, printable excerpt of an error body, for messages.
    static std::string Excerpt(const std::string& body);
};

} // namespace resources
