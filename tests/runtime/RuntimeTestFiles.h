/*
 * Builds paths below folders fixed by compile-time macros and reads whole files into byte vectors.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

// The files the build makes for the runtime's tests.
namespace runtime_test_files {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Throwing keeps a missing file apart from an empty one, which gives an empty vector.
    if (!in)
        throw std::runtime_error("missing test file " + file.string() + "; build the tests with CMake");
    // Stream buffer iterators hand over every byte, including whitespace that formatted reading
    // would skip.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path PlayCode(const std::string& name) {
    return std::filesystem::path(QUENMARK_PLAYCODE_DIR) / name;
}
inline std::filesystem::path TestModule(const std::string& name) {
    return std::filesystem::path(QUENMARK_TESTMODULES_DIR) / name;
}
inline std::filesystem::path StreamingAssets() {
    return std::filesystem::path(QUENMARK_BUILD_ASSETS_DIR) / "StreamingAssets";
}

} // namespace runtime_test_files
