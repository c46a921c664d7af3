#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace websocket {

// Base64 with the standard alphabet and padding (RFC 4648), as the handshake's key and accept use.
class Base64 {
public:
    static std::string Encode(std::string_view bytes);
    // Nothing when the text is not strict, padded Base64.
    static std::optional<std::string> Decode(std::string_view text);
};

} // namespace websocket
