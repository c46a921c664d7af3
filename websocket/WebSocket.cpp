/*
 * Runs a WebSocket client from the main thread while a ClientConnection does the socket work on
 * its own thread. Calls check the state and their arguments first, then hand frames or a close
 * request to the connection. Results come back as events posted to the main loop, which update the
 * state and call the handlers. Posted work holds m_self weakly, so it does nothing if the client
 * is gone when its turn comes. Between calls, m_connection is set whenever the state is anything
 * but Closed.
 */
#include "websocket/WebSocket.h"

#include "engine/core/Log.h"
#include "engine/core/MainLoop.h"
#include "websocket/ClientConnection.h"
#include "websocket/protocol/Utf8.h"

namespace websocket {

WebSocket::WebSocket(std::string address)
    : m_address(std::move(address)), m_self(std::make_shared<WebSocket*>(this)) {}

WebSocket::~WebSocket() {
    m_self.reset();
    StopConnection();
}

void WebSocket::StopConnection() {
    if (!m_connection)
        return;
    // The order matters. Without Abort the join could last as long as the connection stays open,
    // and the thread uses the connection through a raw pointer until it has been joined.
    m_connection->Abort();
    m_thread.join();
    m_connection.reset();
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

void WebSocket::ConnectAsync() {
    if (m_state != WebSocketState::Closed) {
        PostError(std::string("Cannot connect: the WebSocket is ") + ReadyStateName(m_state) +
                  "; wait until it is closed");
        return;
    }
    // The previous connection has raised its last event; its thread ends at once.
    StopConnection();
    m_state = WebSocketState::Connecting;

    std::weak_ptr<WebSocket*> self = m_self;
    auto emit = [self](ClientConnection::Event event) {
        engine::MainLoop::Post([self, event = std::move(event)] {
            auto locked = self.lock();
            if (!locked)
                return;
            WebSocket& socket = **locked;
            // Raise notices a destroyed client by m_self having expired. This strong reference
            // would keep it from expiring, so it is given up before a handler runs.
            locked.reset();
            using Kind = ClientConnection::Event::Kind;
            switch (event.kind) {
            case Kind::Open:
                // A close asked for while connecting keeps the state at Closing.
                if (socket.m_state == WebSocketState::Connecting)
                    socket.m_state = WebSocketState::Open;
                socket.Raise(socket.OnOpen, OpenEventArgs{});
                break;
            case Kind::Message:
                socket.Raise(socket.OnMessage,
                             MessageEventArgs(event.opcode,
                                              std::vector<uint8_t>(event.data.begin(), event.data.end())));
                break;
            case Kind::Closing:
                socket.m_state = WebSocketState::Closing;
                break;
            case Kind::Error:
                socket.Raise(socket.OnError, ErrorEventArgs{event.data});
                break;
            case Kind::Close:
                // The state changes before the handlers run, so an OnClose handler may call
                // ConnectAsync straight away.
                socket.m_state = WebSocketState::Closed;
                socket.Raise(socket.OnClose, CloseEventArgs{event.code, event.data});
                break;
            }
        });
    };
    m_connection = std::make_unique<ClientConnection>(m_address, m_timeout, std::move(emit));
    m_thread = std::thread([connection = m_connection.get()] { connection->Run(); });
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
    if (reason.size() > MaxCloseReasonBytes || !Utf8::IsValid(reason)) {
        PostError("Cannot close with that reason: it must be UTF-8 text of at most " +
                  std::to_string(MaxCloseReasonBytes) + " bytes");
        return;
    }
    // Set only after both checks, so a refused code or reason leaves the connection usable. From
    // here on SendAsync refuses new messages.
    m_state = WebSocketState::Closing;
    m_connection->Close({code, std::move(reason)});
}

void WebSocket::SendAsync(std::string_view text) {
    if (m_state != WebSocketState::Open) {
        PostError(std::string("Cannot send: the WebSocket is ") + ReadyStateName(m_state) +
                  "; send once it is open");
        return;
    }
    if (!Utf8::IsValid(text)) {
        PostError("Cannot send the text: it is not valid UTF-8; send it as bytes instead");
        return;
    }
    // The whole message is handed over as a single final frame, whatever its size.
    m_connection->Send({true, Opcode::Text, std::string(text)});
}

void WebSocket::SendAsync(const std::vector<uint8_t>& bytes) {
    if (m_state != WebSocketState::Open) {
        PostError(std::string("Cannot send: the WebSocket is ") + ReadyStateName(m_state) +
                  "; send once it is open");
        return;
    }
    m_connection->Send({true, Opcode::Binary, std::string(bytes.begin(), bytes.end())});
}

} // namespace websocket
