#include "websocket/WebSocket.h"

#include "engine/core/Log.h"
#include "engine/core/MainLoop.h"
#include "websocket/ClientConnection.h"

namespace websocket {

WebSocket::WebSocket(std::string address)
    : m_address(std::move(address)), m_self(std::make_shared<WebSocket*>(this)) {}

WebSocket::~WebSocket() {
    m_self.reset();
    if (m_connection)
        m_connection->Abort();
}

// Calls a snapshot of the handlers, so one added during the call waits for the next event and one
// removed still runs this time. An exception is logged and the remaining handlers still run.
template <typename Args> void WebSocket::Raise(const WebSocketEvent<Args>& event, const Args& args) {
    std::weak_ptr<WebSocket*> alive = m_self;
    for (auto& handler : event.Handlers()) {
        try {
            handler(*this, args);
        } catch (...) {
            engine::Log::Unhandled(std::current_exception());
        }
        // A handler may have destroyed the client.
        if (alive.expired())
            return;
    }
}

void WebSocket::PostError(std::string message) {
    engine::MainLoop::Post([self = std::weak_ptr<WebSocket*>(m_self), message = std::move(message)] {
        if (auto socket = self.lock())
            (*socket)->Raise((*socket)->OnError, ErrorEventArgs{message});
    });
}

void WebSocket::OnConnectionEvent(ClientConnection::Event event) {
    using Kind = ClientConnection::Event::Kind;
    switch (event.kind) {
    case Kind::Open:
        // A close asked for while connecting keeps the state at Closing.
        if (m_state == WebSocketState::Connecting)
            m_state = WebSocketState::Open;
        Raise(OnOpen, OpenEventArgs{});
        break;
    case Kind::Message:
        Raise(OnMessage, MessageEventArgs(event.binary ? MessageType::Binary : MessageType::Text,
                                          std::vector<uint8_t>(event.data.begin(), event.data.end())));
        break;
    case Kind::Closing:
        m_state = WebSocketState::Closing;
        break;
    case Kind::Error:
        Raise(OnError, ErrorEventArgs{std::move(event.data)});
        break;
    case Kind::Close:
        m_state = WebSocketState::Closed;
        Raise(OnClose, CloseEventArgs{event.code, std::move(event.data)});
        break;
    }
}

void WebSocket::ConnectAsync() {
    if (m_state != WebSocketState::Closed) {
        PostError(std::string("Cannot connect: the WebSocket is ") + ReadyStateName(m_state) +
                  "; wait until it is closed");
        return;
    }
    m_state = WebSocketState::Connecting;
    m_connection = ClientConnection::Start(m_address, m_timeout, [self = std::weak_ptr(m_self)](auto event) {
        auto locked = self.lock();
        if (!locked)
            return;
        // Not held while the handlers run: one of them may destroy the client.
        WebSocket* socket = *locked;
        locked.reset();
        socket->OnConnectionEvent(std::move(event));
    });
}

void WebSocket::CloseAsync() {
    CloseAsync(static_cast<uint16_t>(CloseStatusCode::Normal), "");
}

void WebSocket::CloseAsync(uint16_t code, std::string reason) {
    if (m_state != WebSocketState::Connecting && m_state != WebSocketState::Open)
        return;
    if (!IsValidCloseCode(code)) {
        PostError("Cannot close with the code " + std::to_string(code) +
                  ": a close may carry 1000 to 1003, 1007 to 1014, or 3000 to 4999");
        return;
    }
    if (reason.size() > MaxCloseReasonBytes || !IsUtf8(reason)) {
        PostError("Cannot close with that reason: it must be UTF-8 text of at most " +
                  std::to_string(MaxCloseReasonBytes) + " bytes");
        return;
    }
    m_state = WebSocketState::Closing;
    m_connection->Close(code, std::move(reason));
}

bool WebSocket::CanSend() {
    if (m_state == WebSocketState::Open)
        return true;
    PostError(std::string("Cannot send: the WebSocket is ") + ReadyStateName(m_state) +
              "; send once it is open");
    return false;
}

void WebSocket::SendAsync(std::string_view text) {
    if (!CanSend())
        return;
    if (!IsUtf8(text)) {
        PostError("Cannot send the text: it is not valid UTF-8; send it as bytes instead");
        return;
    }
    m_connection->Send(false, std::string(text));
}

void WebSocket::SendAsync(const std::vector<uint8_t>& bytes) {
    if (CanSend())
        m_connection->Send(true, std::string(bytes.begin(), bytes.end()));
}

} // namespace websocket
