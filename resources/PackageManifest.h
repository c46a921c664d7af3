#pragma once

#include "resources/ContentHash.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

struct ManifestFile {
    std::string name; // relative path below the package's base address, '/' between folders
    int64_t size = 0;
    ContentHash hash;
};

// A refused manifest: the text says what is wrong with it.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The list of a package's files at one version. Stored as JSON:
// {"format":1,"package":"Main","version":"1.0.0","files":[{"name":"a/b.bundle","size":12,"hash":"<32 hex>"}]}
struct PackageManifest {
    static constexpr int Format = 1;

    std::string package;
    std::string version;
    std::vector<ManifestFile> files;

    std::string ToJson() const;
    // Refuses the whole manifest (ManifestError) when any part of it is malformed or unsafe: a file
    // name that would leave the cache folder, a duplicate name, a bad size or hash.
    static PackageManifest FromJson(std::string_view text);
    int64_t TotalBytes() const;
};

} // namespace resources
