/*
 * Runs WebSocket connections on top of an HTTP server: each upgrade request is recorded, then
 * accepted or failed as the handshake setting says. An accepted connection is handed to the
 * script, or echoes when none is set. The mutex guards the setting, the script and the records,
 * which the test thread and connection threads share.
 */
#include "tests/support/TestWebSocketServer.h"

#include "websocket/protocol/HandshakeKey.h"

namespace testing_support {

namespace {

// Long enough for any test, short enough that a forgotten client does not hold the suite.
constexpr auto SilenceLimit = std::chrono::seconds(10);

} // namespace

TestWebSocketServer::TestWebSocketServer()
    : m_server([this](const RecordedRequest& request, ResponseWriter& writer) { Answer(request, writer); }) {
    m_server.Start(0);
}

TestWebSocketServer::~TestWebSocketServer() {
    Stop();
}

std::string TestWebSocketServer::Url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(Port()) + path;
}

// Connections whose handshake has begun keep the setting they copied.
void TestWebSocketServer::SetHandshake(Handshake handshake) {
    std::lock_guard lock(m_mutex);
    m_handshake = handshake;
}

void TestWebSocketServer::SetScript(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

std::vector<RecordedRequest> TestWebSocketServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TestWebSocketServer::Answer(const RecordedRequest& request, ResponseWriter& writer) {
    // Plain HTTP requests are turned away before recording, so they do not show up in Requests.
    if (!WebSocketSession::IsUpgrade(request)) {
        writer.Send(Response::Text(404, "Only WebSocket connections here\n"));
        return;
    }
    Handshake handshake;
    Script script;
    {
        // The script is copied and runs without the lock, so a long session does not block other
        // connections or Requests.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        handshake = m_handshake;
        script = m_script;
    }

    switch (handshake) {
    case Handshake::Accept:
        // When the session cannot be made, the script does not run.
        if (auto session = WebSocketSession::Accept(request, writer)) {
            if (script)
                script(*session);
            else
                session->Echo();
        }
        return;
    case Handshake::WrongAccept:
        // The accept value is well formed but computed from a new key instead of the client's, so
        // only a client that compares it notices.
        writer.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                     websocket::HandshakeKey::AcceptFor(websocket::HandshakeKey::NewKey()) + "\r\n\r\n");
        writer.CloseConnection();
        writer.WaitFor(SilenceLimit);
        return;
    case Handshake::NotFound:
        writer.CloseConnection();
        writer.Send(Response::Text(404, "No WebSocket service on this path\n"));
        return;
    case Handshake::NoAnswer:
        writer.CloseConnection();
        // Nothing is written; the wait keeps the connection silent for at most SilenceLimit.
        writer.WaitFor(SilenceLimit);
        return;
    }
}

} // namespace testing_support
