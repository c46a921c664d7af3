#pragma once

#include <string>
#include <string_view>

namespace websocket {

// The key and accept of the opening handshake (RFC 6455, 4.1 and 4.2.2).
class HandshakeKey {
public:
    // Sixteen random bytes in Base64, a new one for every connection.
    static std::string NewKey();
    // What the server must answer for the key: Base64 of the SHA-1 of the key and the fixed GUID.
    static std::string AcceptFor(std::string_view key);
};

} // namespace websocket
