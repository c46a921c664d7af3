/*
 * Echoes WebSocket messages through a chain of asynchronous steps: Start accepts the handshake,
 * then Read and OnRead take turns, one message at a time. Each pending handler holds a shared_ptr
 * to the session, so a handler that returns without starting another step lets it go.
 */
#include "tools/serve/EchoSession.h"

namespace serve {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

EchoSession::EchoSession(beast::tcp_stream stream) : m_socket(std::move(stream)) {}

void EchoSession::Start(beast::http::request<beast::http::buffer_body> upgrade) {
    m_upgrade = std::move(upgrade);
    // The WebSocket stream brings its own timeouts, set on the next line; the TCP stream's timer
    // would otherwise still run and could cut the connection.
    beast::get_lowest_layer(m_socket).expires_never();
    m_socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_socket.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "quenmark-serve");
    }));
    m_socket.read_message_max(MaxMessageBytes);
    m_socket.async_accept(m_upgrade, [self = shared_from_this()](beast::error_code error) {
        if (!error)
            self->Read();
    });
}

void EchoSession::Read() {
    m_socket.async_read(
        m_buffer, [self = shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
}

void EchoSession::OnRead(beast::error_code error) {
    // A close from the peer ends the read with `closed` once Beast has answered it.
    if (error)
        return;
    m_socket.text(m_socket.got_text());
    m_socket.async_write(m_buffer.data(), [self = shared_from_this()](beast::error_code error, size_t) {
        if (error)
            return;
        // The write sends straight from m_buffer, so it is emptied only afterwards. Left full, the
        // next read would append to the old message.
        self->m_buffer.consume(self->m_buffer.size());
        self->Read();
    });
}

} // namespace serve
