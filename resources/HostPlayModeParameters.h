#pragma once

#include "resources/FileSystemParameters.h"

#include <optional>

namespace resources {

// A package that is updated from a server: files shipped with the game (not supported here, leave
// it unset) and the cache that downloaded files are kept in.
struct HostPlayModeParameters {
    std::optional<FileSystemParameters> BuildinFileSystemParameters;
    std::optional<FileSystemParameters> CacheFileSystemParameters;
};

} // namespace resources
