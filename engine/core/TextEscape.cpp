/*
 * Copies text byte by byte, replacing control characters and backslashes with visible escapes.
 */
#include "engine/core/TextEscape.h"

namespace engine {

std::string EscapeControlCharacters(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    // Unsigned, so UTF-8 bytes from 0x80 up cannot turn negative and pass for control characters
    // below 0x20.
    for (unsigned char c : text) {
        switch (c) {
        case '\0':
            escaped += "\\0";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        default:
            // Two hex digits, high half first: 0x1B gives 1 and 11, written \x1B.
            if (c < 0x20 || c == 0x7F) {
                escaped += "\\x";
                escaped += digits[c >> 4];
                escaped += digits[c & 0xF];
            } else {
                escaped += static_cast<char>(c);
            }
        }
    }
    return escaped;
}

} // namespace engine
