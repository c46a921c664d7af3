/*
 * Checks and repairs UTF-8 with one shared scanner. SequenceAt judges the sequence at a position;
 * IsValid stops at the first ill-formed one, while Decode replaces it and goes on. Both advance by
 * at least one byte a step, so they end on any input.
 */
#include "websocket/protocol/Utf8.h"

#include <cstdint>

namespace websocket {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 with `consumed` set to the bytes of the
// ill-formed part there (at least 1).
size_t SequenceAt(std::string_view bytes, size_t at, size_t& consumed) {
    auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        // Reached by a stray continuation byte, by 0xC0 and 0xC1, which could only begin overlong
        // forms, and by anything above 0xF4.
        consumed = 1;
        return 0;
    }
    size_t i = 1;
    for (; i < length && at + i < bytes.size(); ++i) {
        uint8_t next = byte(at + i);
        uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            break;
    }
    if (i == length)
        return length;
    // For E2 82 41 the loop stops at i = 2, so two bytes are consumed and 0x41 is read afresh as a
    // letter. A sequence cut off by the end of the input stops the same way.
    consumed = i;
    return 0;
}

} // namespace

bool Utf8::IsValid(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        size_t length = SequenceAt(bytes, at, consumed);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string Utf8::Decode(std::string_view bytes) {
    std::string text;
    // Only a first guess: one bad byte grows into the three bytes of Replacement.
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        size_t length = SequenceAt(bytes, at, consumed);
        if (length > 0) {
            text.append(bytes, at, length);
            at += length;
        } else {
            text += Replacement;
            at += consumed;
        }
    }
    return text;
}

} // namespace websocket
