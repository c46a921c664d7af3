#pragma once

#include <string>
#include <vector>

namespace resources {

// Where the files of a package are served. Called on the main thread, and by a running download's
// worker threads (one call at a time) as each try of a file begins.
class IRemoteServices {
public:
    virtual ~IRemoteServices() = default;
    // The addresses of one package file, the main one first, then the fallbacks. The name is a
    // manifest name with every path segment percent-encoded, ready to be put into a URL.
    virtual std::vector<std::string> GetUrls(const std::string& fileName) = 0;
};

} // namespace resources
