/*
 * Takes a connection over from the test HTTP server once the opening handshake checks out, then
 * exchanges WebSocket frames on it. Accept refuses a bad request through the HTTP writer and
 * builds a session only for a good one, whose first bytes out are the 101 answer. Read feeds
 * socket bytes to the message reader until a whole message comes out. Send, SendClose and the
 * handshake all end in SendRaw, so a false from them means the socket could not take the bytes.
 */
#include "tests/support/WebSocketSession.h"

#include "websocket/protocol/Base64.h"
#include "websocket/protocol/HandshakeKey.h"

#include <boost/beast/core/string.hpp>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace testing_support {

namespace {

// Splits the header value at commas, trims spaces and compares without regard to case:
// "keep-alive, Upgrade" has the token "upgrade", while "upgraded" does not match it.
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (boost::beast::iequals(item, token))
            return true;
        // After the last item comma is npos, and npos + 1 wraps to 0. Without this exit nothing
        // would be removed and the loop would never end.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Writes every byte, retrying interrupted and partial sends; false when the peer is gone.
bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a departed peer into an error return; a SIGPIPE would by
        // default end the test program.
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

} // namespace

bool WebSocketSession::IsUpgrade(const RecordedRequest& request) {
    return HasToken(request.HeaderValue("Upgrade"), "websocket");
}

std::unique_ptr<WebSocketSession> WebSocketSession::Accept(const RecordedRequest& request,
                                                           ResponseWriter& writer) {
    // Every refusal happens before TakeOver, while the writer still owns the exchange and can send
    // an ordinary HTTP answer.
    auto refuse = [&](Response response) {
        writer.CloseConnection();
        writer.Send(response);
        return nullptr;
    };
    if (request.method != "GET" || request.version != "HTTP/1.1")
        return refuse(Response::Text(400, "A WebSocket connection opens with a GET request over HTTP/1.1\n"));
    if (!HasToken(request.HeaderValue("Connection"), "upgrade"))
        return refuse(
            Response::Text(400, "The request asks for WebSocket without \"Connection: Upgrade\"\n"));
    if (request.HeaderValue("Sec-WebSocket-Version") != "13") {
        Response response = Response::Text(426, "This server speaks WebSocket version 13 only\n");
        response.SetHeader("Sec-WebSocket-Version", "13");
        return refuse(response);
    }
    // The key is decoded only to check its length. AcceptFor gets the text as the client sent it,
    // because the accept value is computed over the Base64 form.
    std::string key = request.HeaderValue("Sec-WebSocket-Key");
    auto decoded = websocket::Base64::Decode(key);
    if (!decoded || decoded->size() != 16)
        return refuse(Response::Text(400, "Sec-WebSocket-Key must be 16 bytes in Base64\n"));

    // Bytes the writer gives back here go into the reader first, so Read sees them before anything
    // it receives itself.
    std::string received;
    int socket = writer.TakeOver(received);
    auto session = std::make_unique<WebSocketSession>(socket, std::move(received));
    if (!session->SendRaw("HTTP/1.1 101 Switching Protocols\r\n"
                          "Server: quenmark-serve\r\n"
                          "Upgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " +
                          websocket::HandshakeKey::AcceptFor(key) + "\r\n\r\n"))
        return nullptr;
    return session;
}

WebSocketSession::WebSocketSession(int socket, std::string received)
    : m_socket(socket), m_reader(websocket::FrameReader::Masking::Required, MaxMessageBytes) {
    m_reader.Append(received);
}

std::optional<websocket::Message> WebSocketSession::Read(std::chrono::milliseconds timeout) {
    // Forever is the largest duration, and adding it to the current time would overflow, so it
    // maps to the latest time point.
    auto deadline = timeout == Forever ? std::chrono::steady_clock::time_point::max()
                                       : std::chrono::steady_clock::now() + timeout;
    // The reader is asked before the socket is polled: one recv can bring several messages, and
    // waiting first would leave the later ones stuck.
    for (;;) {
        websocket::Message message;
        switch (m_reader.Next(message)) {
        case websocket::MessageReader::Status::Message:
            return message;
        case websocket::MessageReader::Status::Failed:
            // The close frame goes out once; later calls to Read on a failed reader just give
            // nothing.
            if (!m_failed) {
                m_failed = true;
                const websocket::ProtocolError& error = m_reader.Error();
                SendClose(static_cast<uint16_t>(error.code),
                          std::string_view(error.message).substr(0, websocket::MaxCloseReasonBytes));
            }
            return std::nullopt;
        case websocket::MessageReader::Status::NeedMore:
            break;
        }
        int waitMs = -1;
        // Rounding up matters near the end: 0.4 ms left becomes 1 ms, where rounding down would
        // give 0 and report a time-out too early.
        if (timeout != Forever) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            waitMs = static_cast<int>(left.count());
        }
        // Stop shuts the socket down, which ends the wait too.
        pollfd descriptor{m_socket, POLLIN, 0};
        int ready = ::poll(&descriptor, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return std::nullopt;
        char buffer[64 * 1024];
        ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        m_reader.Append(std::string_view(buffer, static_cast<size_t>(got)));
    }
}

bool WebSocketSession::SendRaw(std::string_view bytes) {
    return SendAll(m_socket, bytes);
}

bool WebSocketSession::Send(websocket::Opcode opcode, std::string_view payload, bool fin) {
    // A server's frames go out unmasked, while the reader above requires masking from the client.
    return SendRaw(websocket::Frame{fin, opcode, std::string(payload)}.Encode(std::nullopt));
}

bool WebSocketSession::SendClose(uint16_t code, std::string_view reason) {
    return Send(websocket::Opcode::Close, websocket::CloseReason{code, std::string(reason)}.Payload());
}

void WebSocketSession::Echo() {
    while (auto message = Read()) {
        switch (message->opcode) {
        case websocket::Opcode::Text:
        case websocket::Opcode::Binary:
            if (!Send(message->opcode, message->payload))
                return;
            break;
        case websocket::Opcode::Ping:
            Send(websocket::Opcode::Pong, message->payload);
            break;
        case websocket::Opcode::Close:
            SendClose(websocket::MessageReader::ParseClose(message->payload).code);
            return;
        // A pong needs no reply, and the reader joins fragments into whole messages, so there is
        // nothing to echo for either.
        case websocket::Opcode::Pong:
        case websocket::Opcode::Continuation:
            break;
        }
    }
}

} // namespace testing_support
