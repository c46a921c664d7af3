#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace websocket {

enum class Opcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Close, ping and pong: at most 125 payload bytes, never fragmented.
inline bool IsControl(Opcode opcode) {
    return (static_cast<uint8_t>(opcode) & 0x8) != 0;
}

using MaskKey = std::array<uint8_t, 4>;

// One frame on the wire (RFC 6455, 5.2), its payload unmasked.
struct Frame {
    bool fin = true;
    Opcode opcode = Opcode::Text;
    std::string payload;

    // The frame's bytes. A client masks every frame it sends with a fresh key; a server never masks.
    std::string Encode(const std::optional<MaskKey>& mask) const;
};

// A mask key from the system's random source, as unpredictable as the protocol asks.
MaskKey RandomMaskKey();

} // namespace websocket
