#include "resources/ContentHash.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace resources {

std::string ContentHash::ToHex() const {
    static const char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Digits are filled from the right: i = 0 puts the lowest four bits of high at index 15
        // and those of low at index 31.
        text[15 - i] = digits[(high >> (4 * i)) & 0xf];
        text[31 - i] = digits[(low >> (4 * i)) & 0xf];
    }
    return text;
}

std::optional<ContentHash> ContentHash::FromHex(std::string_view text) {
    // A table in place of comparisons: the digits of a hash are random, so branches on them would
    // be mispredicted half the time.
    static constexpr auto values = [] {
        std::array<uint8_t, 256> table{};
        table.fill(0xff);
        for (int i = 0; i < 10; ++i)
            table['0' + i] = uint8_t(i);
        for (int i = 0; i < 6; ++i)
            table['a' + i] = table['A' + i] = uint8_t(10 + i);
        return table;
    }();
    if (text.size() != 32)
        return std::nullopt;
    uint8_t invalid = 0;
    auto half = [&](std::string_view digits) {
        uint64_t bits = 0;
        for (char c : digits) {
            uint8_t value = values[uint8_t(c)];
            invalid |= value;
            bits = (bits << 4) | (value & 0xf);
        }
        return bits;
    };
    ContentHash hash{half(text.substr(0, 16)), half(text.substr(16))};
    if (invalid & 0xf0)
        return std::nullopt;
    return hash;
}

ContentHash ContentHash::Of(std::string_view data) {
    XXH128_hash_t hash = XXH3_128bits(data.data(), data.size());
    return {hash.high64, hash.low64};
}

namespace {

// Reads the open file to its end into `buffer`, then closes it.
ContentHash HashOpenFile(int fd, std::span<char> buffer, std::string_view name) {
    ContentHasher hasher;
    for (;;) {
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int error = errno;
            close(fd);
            throw std::runtime_error("Cannot read " + std::string(name) + ": " + std::strerror(error));
        }
        if (got == 0)
            break;
        hasher.Update(buffer.data(), size_t(got));
    }
    close(fd);
    return hasher.Digest();
}

} // namespace

ContentHash ContentHash::OfFile(const std::filesystem::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Cannot read " + file.string() + ": " + std::strerror(errno));
    auto buffer = std::make_unique_for_overwrite<char[]>(FileReadSize);
    return HashOpenFile(fd, {buffer.get(), FileReadSize}, file.string());
}

ContentHash ContentHash::OfFile(int folderFd, const char* name, std::span<char> buffer) {
    int fd = openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw std::runtime_error("Cannot read " + std::string(name) + ": " + std::strerror(errno));
    return HashOpenFile(fd, buffer, name);
}

ContentHasher::ContentHasher() : m_state(XXH3_createState()) {
    if (!m_state)
        throw std::bad_alloc();
    Reset();
}

ContentHasher::~ContentHasher() {
    XXH3_freeState(m_state);
}

void ContentHasher::Reset() {
    XXH3_128bits_reset(m_state);
}

void ContentHasher::Update(const void* data, size_t size) {
    XXH3_128bits_update(m_state, data, size);
}

// Taking the digest leaves the state as it is, so further Update calls may follow.
ContentHash ContentHasher::Digest() const {
    XXH128_hash_t hash = XXH3_128bits_digest(m_state);
    return {hash.high64, hash.low64};
}

} // namespace resources
