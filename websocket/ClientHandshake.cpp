/*
 * Writes the HTTP upgrade request that opens a WebSocket connection and judges the server's answer
 * to it. Both halves work from the same stored key, so the object that produced the request must
 * also check the reply. Check tests the status line, splits the lines after it into trimmed fields
 * with lower-case names, then tests those fields one after another and returns the first problem
 * it finds.
 */
#include "websocket/ClientHandshake.h"

#include "websocket/protocol/HandshakeKey.h"

#include <cctype>
#include <vector>

namespace websocket {

namespace {

struct HeaderField {
    std::string name;
    std::string value;
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Values of every header of that name, joined by commas as HTTP allows.
std::string Joined(const std::vector<HeaderField>& headers, std::string_view name) {
    std::string joined;
    for (auto& header : headers) {
        if (header.name != name)
            continue;
        if (!joined.empty())
            joined += ",";
        joined += header.value;
    }
    return joined;
}

// Compares whole elements of a comma-separated list, ignoring case and surrounding blanks. Only
// the list side is lowered, so the token must be given in lower case. For "keep-alive, Upgrade"
// the first pass compares "keep-alive"; the second trims and lowers " Upgrade" and matches
// "upgrade".
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (Lower(Trim(list.substr(0, comma))) == token)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

ClientHandshake::ClientHandshake(WebSocketAddress address, std::string key)
    : m_address(std::move(address)), m_key(std::move(key)) {}

std::string ClientHandshake::Request() const {
    // The request offers no extension and no subprotocol, which is why Check refuses an answer
    // that names one.
    return "GET " + m_address.resource +
           " HTTP/1.1\r\n"
           "Host: " +
           m_address.HostHeader() +
           "\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           m_key +
           "\r\n"
           "Sec-WebSocket-Version: 13\r\n"
           "\r\n";
}

std::optional<std::string> ClientHandshake::Check(std::string_view head) const {
    size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    // substr clamps its length, so an answer shorter than five characters is refused here rather
    // than throwing.
    if (statusLine.substr(0, 5) != "HTTP/" || statusLine.find(' ') == std::string_view::npos)
        return "The server's answer is not HTTP; check that the address leads to a WebSocket server";
    std::string_view status = Trim(statusLine.substr(statusLine.find(' ') + 1));
    if (status.substr(0, 3) != "101")
        return "The server answered \"" + std::string(status) +
               "\" instead of accepting the WebSocket connection; check that the address's path is a "
               "WebSocket "
               "endpoint";

    std::vector<HeaderField> headers;
    // lineEnd sits on the break before the next line, so adding 2 skips its CR LF. An answer
    // without a line break never enters the loop and then fails for its missing upgrade header.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (line.empty())
            break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return "The server's answer has a malformed header line; it does not follow HTTP";
        // Names are lowered because HTTP ignores their case; values keep theirs, since the accept
        // value is Base64 and must match exactly.
        headers.push_back({Lower(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
    }

    if (Lower(Joined(headers, "upgrade")) != "websocket")
        return std::string("The server's answer lacks \"Upgrade: websocket\"; the address does not lead to a "
                           "WebSocket server");
    if (!HasToken(Joined(headers, "connection"), "upgrade"))
        return std::string(
            "The server's answer lacks \"Connection: Upgrade\"; the address does not lead to a "
            "WebSocket server");
    if (Joined(headers, "sec-websocket-accept") != HandshakeKey::AcceptFor(m_key))
        return std::string(
            "The server's Sec-WebSocket-Accept does not match the key that was sent; the server, or "
            "a proxy on the way, does not follow the WebSocket protocol");
    if (auto extensions = Joined(headers, "sec-websocket-extensions"); !extensions.empty())
        return "The server turned on the extension \"" + extensions + "\", which was not asked for";
    if (auto protocol = Joined(headers, "sec-websocket-protocol"); !protocol.empty())
        return "The server chose the subprotocol \"" + protocol + "\", which was not asked for";
    return std::nullopt;
}

} // namespace websocket
