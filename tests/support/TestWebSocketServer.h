#pragma once

// A WebSocket server inside the test process on 127.0.0.1: a real peer that answers the opening
// handshake (or fails it on purpose), then runs the test's script on the connection's thread;
// by default it echoes every message.

#include "tests/support/PeerHttpServer.h"
#include "tests/support/WebSocketSession.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class TestWebSocketServer {
public:
    using Script = std::function<void(WebSocketSession& session)>;

    enum class Handshake {
        Accept,      // the protocol's answer
        WrongAccept, // 101 with the accept of another key
        NotFound,    // 404 as from a path without a WebSocket service
        NoAnswer,    // reads the request and stays silent
    };

    TestWebSocketServer();
    ~TestWebSocketServer();

    uint16_t Port() const { return m_server.Port(); }
    std::string Url(const std::string& path = "/echo") const;

    void SetHandshake(Handshake handshake);
    // Runs after the handshake; the connection ends when it returns.
    void SetScript(Script script);

    // The upgrade requests that reached the server.
    std::vector<RecordedRequest> Requests() const;

    // Ends every connection; also done by the destructor.
    void Stop() { m_server.Stop(); }

private:
    void Answer(const RecordedRequest& request, ResponseWriter& writer);

    mutable std::mutex m_mutex;
    Handshake m_handshake = Handshake::Accept;
    Script m_script;
    std::vector<RecordedRequest> m_requests;
    PeerHttpServer m_server;
};

} // namespace testing_support
