#pragma once

#include "runtime/LoadImageErrorCode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The metadata image of an ahead-of-time assembly, made at build time. Layout, little-endian:
//
//     magic "QMKAOTMD" (8 bytes) | format version (u32) | image size in bytes (u32)
//     | assembly name length (u16) | assembly name (UTF-8) | build id length (u16) | build id
//     | checksum: BLAKE2b-128 of every byte before it (16 bytes)
struct MetadataImage {
    static constexpr uint32_t FormatVersion = 1;

    std::string assemblyName;
    std::string buildId;

    static std::vector<uint8_t> Write(std::string_view assemblyName, std::string_view buildId);
    // OK with `image` filled in, BAD_IMAGE_FORMAT or UNSUPPORTED_IMAGE_VERSION.
    static LoadImageErrorCode Read(const std::vector<uint8_t>& bytes, MetadataImage& image);
};

} // namespace runtime
