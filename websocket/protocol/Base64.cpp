/*
 * Converts between bytes and Base64 text, three bytes to four characters, by packing each group
 * into the low 24 bits of an integer and cutting it at other boundaries. Decode accepts just what
 * Encode can produce: full groups, padding only at the end and unused bits zero.
 */
#include "websocket/protocol/Base64.h"

#include <cstdint>

namespace websocket {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a character outside the alphabet. That includes '=', which is how Decode refuses
// padding in the wrong place.
int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string Base64::Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                         uint32_t(uint8_t(bytes[i + 2]));
        text += Alphabet[group >> 18];
        text += Alphabet[(group >> 12) & 63];
        text += Alphabet[(group >> 6) & 63];
        text += Alphabet[group & 63];
    }
    size_t left = bytes.size() - i;
    // One or two bytes remain, and the missing ones count as zero. The single byte 0x4D gives the
    // group 0x4D0000, whose first two six-bit values are 19 and 16, so the text is TQ==.
    if (left > 0) {
        uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
        if (left == 2)
            group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        text += Alphabet[group >> 18];
        text += Alphabet[(group >> 12) & 63];
        text += left == 2 ? Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> Base64::Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=')
            padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            int value = j < 4 - size_t(padding) ? ValueOf(text[i + j]) : 0;
            if (value < 0)
                return std::nullopt;
            // Six bits enter from the right each time. TQ== builds 0x4D0000 and passes the check
            // below; TR== builds 0x4D1000 and fails it.
            group = group << 6 | uint32_t(value);
        }
        // Bits below the last whole byte must be zero, so every text has one decoding.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        bytes += char(group >> 16);
        if (padding < 2)
            bytes += char((group >> 8) & 0xFF);
        if (padding < 1)
            bytes += char(group & 0xFF);
    }
    return bytes;
}

} // namespace websocket
