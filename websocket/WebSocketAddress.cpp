#include "websocket/WebSocketAddress.h"

#include <cctype>

namespace websocket {

namespace {

// Lowers only the text, so the prefix must already be lower case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

std::string WebSocketAddress::HostHeader() const {
    std::string value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (secure ? 443 : 80))
        value += ":" + std::to_string(port);
    return value;
}

std::optional<WebSocketAddress> WebSocketAddress::Parse(std::string_view text, std::string& error) {
    std::string shown = "'" + std::string(text) + "'";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty()) {
        error = "No WebSocket address was given; enter one like ws://127.0.0.1:8080/echo";
        return std::nullopt;
    }
    WebSocketAddress address;
    if (StartsWithIgnoreCase(text, "wss://")) {
        address.secure = true;
        address.port = 443;
        text.remove_prefix(6);
    } else if (StartsWithIgnoreCase(text, "ws://")) {
        text.remove_prefix(5);
    } else {
        error =
            "The address " + shown +
            " is not a WebSocket address; it must start with ws:// or wss://, like ws://127.0.0.1:8080/echo";
        return std::nullopt;
    }
    if (text.find('#') != std::string_view::npos) {
        error =
            "The address " + shown + " has a fragment (#...); WebSocket addresses cannot have one, remove it";
        return std::nullopt;
    }

    size_t authorityEnd = text.find_first_of("/?");
    std::string_view authority = text.substr(0, authorityEnd);
    if (authorityEnd != std::string_view::npos) {
        address.resource = std::string(text.substr(authorityEnd));
        if (address.resource.front() == '?')
            address.resource.insert(0, "/");
    }
    for (char c : address.resource) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            error = "The address " + shown +
                    " has a space or control character in its path; percent-encode it (%20)";
            return std::nullopt;
        }
    }
    if (authority.find('@') != std::string_view::npos) {
        error = "The address " + shown +
                " holds a user name; WebSocket addresses cannot carry one, remove the part before @";
        return std::nullopt;
    }

    std::string_view portText;
    bool hasColon = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "The address " + shown + " opens an IPv6 address with [ but does not close it with ]";
            return std::nullopt;
        }
        address.host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            error = "The address " + shown + " has text after the IPv6 address that is not a port";
            return std::nullopt;
        }
        hasColon = !rest.empty();
        portText = rest.substr(hasColon ? 1 : 0);
    } else {
        size_t colon = authority.rfind(':');
        address.host = std::string(authority.substr(0, colon));
        hasColon = colon != std::string_view::npos;
        portText = hasColon ? authority.substr(colon + 1) : std::string_view();
    }
    if (hasColon && portText.empty()) {
        error =
            "The address " + shown + " has a colon but no port after it; add the port or remove the colon";
        return std::nullopt;
    }
    if (address.host.empty()) {
        error = "The address " + shown + " has no host; write it like ws://127.0.0.1:8080/echo";
        return std::nullopt;
    }
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
                port = 0;
                break;
            }
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 65535) {
            error = "The address " + shown + " has the port '" + std::string(portText) +
                    "'; a port is a number from 1 to 65535";
            return std::nullopt;
        }
        address.port = static_cast<uint16_t>(port);
    }
    return address;
}

} // namespace websocket
