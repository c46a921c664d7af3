/*
 * Serialises a WebSocket frame, masked when a key is given, and draws such keys from the system's
 * random source.
 */
#include "websocket/protocol/Frame.h"

#include <stdexcept>
#include <sys/random.h>

namespace websocket {

std::string Frame::Encode(const std::optional<MaskKey>& mask) const {
    std::string bytes;
    uint64_t length = payload.size();
    // The longest header takes 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    bytes.reserve(payload.size() + 14);
    bytes += char((fin ? 0x80 : 0x00) | static_cast<uint8_t>(opcode));
    uint8_t maskBit = mask ? 0x80 : 0x00;
    // The shortest form that fits is used, as the protocol requires: 125 fits in the length byte
    // itself, while 300 is written as 126 followed by 01 2C.
    if (length <= 125) {
        bytes += char(maskBit | length);
    } else if (length <= 0xFFFF) {
        bytes += char(maskBit | 126);
        bytes += char(length >> 8);
        bytes += char(length & 0xFF);
    } else {
        bytes += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += char((length >> shift) & 0xFF);
    }
    if (!mask) {
        bytes += payload;
        return bytes;
    }
    bytes.append(reinterpret_cast<const char*>(mask->data()), 4);
    size_t start = bytes.size();
    bytes += payload;
    // Masks the copy in `bytes`, so the frame's own payload stays as it was.
    for (size_t i = 0; i < payload.size(); ++i)
        bytes[start + i] = char(uint8_t(bytes[start + i]) ^ (*mask)[i & 3]);
    return bytes;
}

MaskKey RandomMaskKey() {
    MaskKey key;
    // A short read counts as failure too, since part of the key would not be random.
    if (::getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
        throw std::runtime_error("The system's random source gave no bytes for a WebSocket mask key");
    return key;
}

} // namespace websocket
