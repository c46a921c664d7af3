#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace websocket {

// A WebSocket address taken apart: ws://host[:port][/path][?query], or wss:// for TLS.
struct WebSocketAddress {
    bool secure = false;        // wss://
    std::string host;           // IPv6 addresses without their brackets
    uint16_t port = 80;         // 443 for wss://
    std::string resource = "/"; // path and query, as sent in the request line

    // The Host header's value: the port only when it is not the default one.
    std::string HostHeader() const;

    // The parts, or nothing with `error` saying what is wrong with the address and how to write it.
    static std::optional<WebSocketAddress> Parse(std::string_view text, std::string& error);
};

} // namespace websocket
