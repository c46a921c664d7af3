#pragma once

// A WebSocket connection of the content server that sends every message back as it came (text as
// text, binary as binary). Pings are answered and a close is returned with the same code by Beast.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>

namespace serve {

class EchoSession : public std::enable_shared_from_this<EchoSession> {
public:
    static constexpr uint64_t MaxMessageBytes = 64ull * 1024 * 1024;

    explicit EchoSession(boost::beast::tcp_stream stream);

    // Answers the opening handshake that `upgrade` asks for (Beast refuses a bad one with the HTTP
    // error that says why), then echoes until the peer leaves.
    void Start(boost::beast::http::request<boost::beast::http::buffer_body> upgrade);

private:
    void Read();
    void OnRead(boost::beast::error_code error);

    boost::beast::websocket::stream<boost::beast::tcp_stream> m_socket;
    boost::beast::http::request<boost::beast::http::buffer_body> m_upgrade;
    boost::beast::flat_buffer m_buffer;
};

} // namespace serve
