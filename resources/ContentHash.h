#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <xxhash.h>

namespace resources {

// The XXH3-128 hash of a file's content; written as 32 lower-case hex digits, high half first.
struct ContentHash {
    uint64_t high = 0;
    uint64_t low = 0;

    bool operator==(const ContentHash&) const = default;
    std::string ToHex() const;
    static std::optional<ContentHash> FromHex(std::string_view text);
    static ContentHash Of(std::string_view data);
    // Throws std::runtime_error naming the file when it cannot be read.
    static ContentHash OfFile(const std::filesystem::path& file);
    // The same for the file `name` in an open folder, never through a link, read into `buffer`: a
    // check that hashes many files keeps one buffer for all of them.
    static ContentHash OfFile(int folderFd, const char* name, std::span<char> buffer);
    static constexpr size_t FileReadSize = 256 * 1024;
};

// Hashes a stream of bytes piece by piece.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void Reset();
    void Update(const void* data, size_t size);
    ContentHash Digest() const;

private:
    XXH3_state_t* m_state;
};

} // namespace resources
