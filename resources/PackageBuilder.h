#pragma once

#include "resources/PackageManifest.h"

#include <filesystem>
#include <string>

namespace resources {

// Makes a package that the resource manager can download from a folder of content files: copies
// the files under the output folder as they are named in the manifest, then writes the manifest,
// its hash file and, last, the version file, so a server never advertises a half-written version.
class PackageBuilder {
public:
    // Throws std::runtime_error saying what is wrong (a refused name, an unreadable file...).
    static PackageManifest Build(const std::filesystem::path& input, const std::filesystem::path& output,
                                 const std::string& package, const std::string& version);
};

} // namespace resources
