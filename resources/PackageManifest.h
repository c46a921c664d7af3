#pragma once

#include "engine/core/Result.h"
#include "resources/ManifestFiles.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace resources {

// The list of a package's files at one version. Stored as JSON:
// {"format":1,"package":"Main","version":"1.0.0","files":[{"name":"a/b.bundle","size":12,"hash":"<32 hex>"}]}
struct PackageManifest {
    static constexpr int Format = 1;
    // Bytes the reader may read past the end of the text: it reads in blocks.
    static constexpr size_t JsonPadding = 64;

    std::string package;
    std::string version;
    ManifestFiles files;

    std::string ToJson() const;
    // Refuses the whole manifest, with the reason, when any part of it is malformed or unsafe: a
    // file name that would leave the cache folder, a duplicate name, a bad size or hash, sizes whose
    // total does not fit in 63 bits. `spareBytes` says how many readable bytes follow the text in its
    // buffer (a string's capacity beyond its size): with JsonPadding or more the text is read in
    // place, else it is copied first.
    static engine::Result<PackageManifest> FromJson(std::string_view text, size_t spareBytes = 0);
    int64_t TotalBytes() const;
};

} // namespace resources
