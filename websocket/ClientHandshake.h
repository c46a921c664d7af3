#pragma once

#include "websocket/WebSocketAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace websocket {

// The client's half of the opening handshake (RFC 6455, 4.1): the upgrade request, and the checks
// that the server's answer accepts exactly what was asked.
class ClientHandshake {
public:
    ClientHandshake(WebSocketAddress address, std::string key);

    std::string Request() const;
    // `head` is the answer up to and including its empty line. Nothing when it accepts the
    // connection; else what is wrong, worded for a person.
    std::optional<std::string> Check(std::string_view head) const;

private:
    WebSocketAddress m_address;
    std::string m_key;
};

} // namespace websocket
