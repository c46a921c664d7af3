#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace websocket {

// SHA-1 (FIPS 180-4). The opening handshake proves the server read the key by hashing it; SHA-1 is
// used there for that alone, never for security.
class Sha1 {
public:
    using Digest = std::array<uint8_t, 20>;

    Sha1();
    void Update(std::string_view bytes);
    // Pads, finishes and gives the digest; the object is spent afterwards.
    Digest Final();

    static Digest Hash(std::string_view bytes);

private:
    void ProcessBlock(const uint8_t* block);

    std::array<uint32_t, 5> m_state;
    std::array<uint8_t, 64> m_block{};
    size_t m_blockUsed = 0;
    uint64_t m_totalBytes = 0;
};

} // namespace websocket
