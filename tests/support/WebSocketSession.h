#pragma once

// The test peer's end of one WebSocket connection (RFC 6455), on a connection the HTTP server
// handed over: the opening handshake, then messages read and frames sent on the connection's thread.

#include "tests/support/PeerHttpServer.h"
#include "websocket/protocol/MessageReader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

class WebSocketSession {
public:
    static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();
    static constexpr uint64_t MaxMessageBytes = 64ull * 1024 * 1024;

    // A request that asks to switch to WebSocket.
    static bool IsUpgrade(const RecordedRequest& request);
    // Answers the opening handshake. When the request is not a valid one it answers with the HTTP
    // error that says why and gives nothing.
    static std::unique_ptr<WebSocketSession> Accept(const RecordedRequest& request, ResponseWriter& writer);

    // A session on a connection taken over without the usual answer (tests that break the rules).
    WebSocketSession(int socket, std::string received);

    // The next whole message or control frame. Nothing when the connection ended, the server is
    // stopping, the time ran out, or the client broke the protocol; in that last case the client
    // was sent a close frame saying why.
    std::optional<websocket::Message> Read(std::chrono::milliseconds timeout = Forever);
    bool Send(websocket::Opcode opcode, std::string_view payload, bool fin = true);
    bool SendClose(uint16_t code, std::string_view reason = "");
    bool SendRaw(std::string_view bytes);

    // Every message back as it came, pings answered; a close is answered with the same code, and
    // the connection ends.
    void Echo();

private:
    int m_socket;
    websocket::MessageReader m_reader;
    bool m_failed = false;
};

} // namespace testing_support
