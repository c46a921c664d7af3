/*
 * Computes SHA-1 over input that arrives in pieces of any size. Update feeds 64-byte blocks to
 * ProcessBlock, which folds them into m_state, and keeps the remainder in m_block. Final sends the
 * padding through Update as well, then writes m_state out as the digest.
 */
#include "websocket/protocol/Sha1.h"

#include <algorithm>
#include <bit>

namespace websocket {

Sha1::Sha1() : m_state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::Update(std::string_view bytes) {
    m_totalBytes += bytes.size();
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t size = bytes.size();
    while (size > 0) {
        // With nothing buffered, a full block is hashed straight from the input without a copy.
        if (m_blockUsed == 0 && size >= 64) {
            ProcessBlock(data);
            data += 64;
            size -= 64;
            continue;
        }
        // With 10 bytes buffered and 100 arriving, 54 complete the block and the other 46 start
        // the next one.
        size_t take = std::min(size, 64 - m_blockUsed);
        std::copy(data, data + take, m_block.begin() + m_blockUsed);
        m_blockUsed += take;
        data += take;
        size -= take;
        if (m_blockUsed == 64) {
            ProcessBlock(m_block.data());
            m_blockUsed = 0;
        }
    }
}

Sha1::Digest Sha1::Final() {
    // Taken before the padding goes in, since Update adds the padding's bytes to m_totalBytes too.
    uint64_t bitLength = m_totalBytes * 8;
    // 0x80, then zeros up to 56 bytes into a block, then the length in bits, big-endian.
    uint8_t padding[72] = {0x80};
    // With 3 bytes used, 53 + 8 more fill one block. With 60 used the length no longer fits, so 60
    // + 8 more run to the end of a second block. The largest case, 56 used, needs 64 + 8 = 72
    // bytes, the size of the array.
    size_t padLength = m_blockUsed < 56 ? 56 - m_blockUsed : 120 - m_blockUsed;
    for (int i = 0; i < 8; ++i)
        padding[padLength + i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    Update(std::string_view(reinterpret_cast<const char*>(padding), padLength + 8));

    Digest digest;
    for (size_t i = 0; i < 5; ++i)
        for (size_t j = 0; j < 4; ++j)
            digest[i * 4 + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
    return digest;
}

Sha1::Digest Sha1::Hash(std::string_view bytes) {
    Sha1 sha;
    sha.Update(bytes);
    return sha.Final();
}

void Sha1::ProcessBlock(const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
               uint32_t(block[4 * t + 2]) << 8 | uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 80; ++t)
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3], e = m_state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = temp;
    }
    // Adding to the old state, rather than replacing it, chains this block to those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
}

} // namespace websocket
