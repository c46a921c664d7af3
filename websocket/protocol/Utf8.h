#pragma once

#include <string>
#include <string_view>

namespace websocket {

// UTF-8 as the protocol demands it (RFC 3629): text messages and close reasons must be well formed.
class Utf8 {
public:
    static bool IsValid(std::string_view bytes);
    // The bytes as text: every ill-formed part becomes U+FFFD, one per maximal ill-formed subpart,
    // as decoders commonly do.
    static std::string Decode(std::string_view bytes);
};

} // namespace websocket
