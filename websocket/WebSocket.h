#pragma once

#include "websocket/ClientConnection.h"
#include "websocket/CloseStatus.h"
#include "websocket/WebSocketEvents.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace websocket {

// A WebSocket client for ws:// and wss:// addresses (TLS with the system's trust store and the
// certificates of engine::NetSettings' CA file, the host name verified). The socket work runs on
// the shared network thread (ClientConnection, which also gives the memory bounds);
// every event is raised on the main thread at the start of a frame, never inside a call to the
// client, so handlers run between frames' work and need no lock. The ready state changes as the
// events are raised: it is Open from OnOpen on and Closed from OnClose on.
//
// Every failure arrives as OnError with a message for a person, followed by OnClose when the
// connection ends; a connection that ends without a close handshake closes with Abnormal (1006).
// Main thread only.
class WebSocket {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{10000};

    // Nothing happens until ConnectAsync; the state is Closed until then.
    explicit WebSocket(std::string address);
    // Returns at once; the connection ends on the network thread (the server is told the client goes
    // away) and nothing more is raised.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    const std::string& Address() const { return m_address; }
    WebSocketState ReadyState() const { return m_state; }

    // Starts connecting when Closed. The outcome arrives as OnOpen, or as OnError and OnClose.
    void ConnectAsync();
    // Starts the close handshake when Open, or gives up connecting when Connecting; the end
    // arrives as OnClose. Nothing when Closing or Closed.
    void CloseAsync();
    void CloseAsync(uint16_t code, std::string reason);
    // One text message (UTF-8) or one binary message. Only when Open; else OnError says why.
    void SendAsync(std::string_view text);
    void SendAsync(const std::vector<uint8_t>& bytes);

    // How long connecting with its handshake may take, and how long the server may take to end
    // the connection after a close; applies from the next connect.
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    WebSocketEvent<OpenEventArgs> OnOpen;
    WebSocketEvent<MessageEventArgs> OnMessage;
    WebSocketEvent<CloseEventArgs> OnClose;
    WebSocketEvent<ErrorEventArgs> OnError;

private:
    template <typename Args> void Raise(const WebSocketEvent<Args>& event, const Args& args);
    // Raises the error at the start of the next frame, like every other event.
    void PostError(std::string message);
    bool CanSend();
    void OnConnectionEvent(ClientConnection::Event event);

    std::string m_address;
    WebSocketState m_state = WebSocketState::Closed;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
    std::shared_ptr<ClientConnection> m_connection;
    // Events waiting in the main loop hold this weakly; once the client is gone they are dropped.
    std::shared_ptr<WebSocket*> m_self;
};

} // namespace websocket
