/*
 * Serves HTTP on loopback with blocking calls: one thread accepts, and each connection gets its
 * own thread that reads a request, runs the handler and repeats until something asks to close.
 * ResponseWriter carries the state of one exchange, and its m_close and m_headWritten tell Serve
 * what to do after the handler. The connection list is shared between the accepting thread, the
 * serving threads and Stop under m_mutex. Stop sets m_stopping first and then shuts sockets down,
 * because a thread blocked on a socket does not see the flag by itself.
 */
#include "tests/support/PeerHttpServer.h"

#include "tools/serve/StaticFiles.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

namespace testing_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using net::ip::tcp;

namespace {

// Serve answers 431 beyond the first limit and 413 beyond the second.
constexpr size_t MaxHeadBytes = 64 * 1024;
constexpr uint64_t MaxBodyBytes = 512ull * 1024 * 1024;

RecordedRequest Record(const http::request<http::string_body>& message, uint64_t connectionId) {
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (auto& field : message)
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    request.body = message.body();
    request.connectionId = connectionId;
    request.receivedAt = std::chrono::steady_clock::now();

    std::string_view target = request.target;
    // Absolute form, as sent to proxies: keep only the path and query.
    if (size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        size_t pathStart = target.find('/', scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    }
    size_t question = target.find('?');
    // When the path cannot be decoded, the raw text before the '?' is recorded instead.
    request.path = serve::StaticFiles::DecodePath(target).value_or(std::string(target.substr(0, question)));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    return request;
}

// Beast's HTTP errors share one category, while socket errors have others. The two excluded errors
// mean that the peer closed its side, so nobody is owed a 400.
bool IsProtocolError(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

} // namespace

// ResponseWriter -----------------------------------------------------------------------------------

ResponseWriter::ResponseWriter(tcp::socket& socket, const RecordedRequest& request,
                               const std::atomic<bool>& stopping, beast::flat_buffer* received)
    : m_socket(socket), m_request(request), m_received(received), m_stopping(stopping) {}

// The descriptor still belongs to the connection, whose thread closes it after Serve returns, so
// the handler must not close it. Setting m_close also keeps Serve from reporting a missing answer.
int ResponseWriter::TakeOver(std::string& received) {
    m_close = true;
    if (m_received) {
        received = beast::buffers_to_string(m_received->data());
        m_received->clear();
    }
    return m_socket.native_handle();
}

bool ResponseWriter::Send(const Response& response) {
    if (!WriteHead(response.status, response.headers, response.BodyLength()))
        return false;
    // The head of a HEAD answer still carries the length that the body would have.
    if (m_request.method == "HEAD")
        return true;
    if (!response.ForEachChunk([this](std::string_view chunk) { return Write(chunk); })) {
        // A body cut short cannot be repaired on this connection.
        m_close = true;
        return false;
    }
    return true;
}

bool ResponseWriter::WriteHead(int status, const std::vector<Header>& headers,
                               std::optional<uint64_t> contentLength) {
    // Set before the write, so that after a failed write Serve does not try a second head.
    m_headWritten = true;
    std::string connectionHeader = m_request.HeaderValue("Connection");
    // HTTP/1.0 closes unless asked to stay open; later versions stay open unless asked to close.
    bool wantsKeepAlive = m_request.version == "HTTP/1.0" ? beast::iequals(connectionHeader, "keep-alive")
                                                          : !beast::iequals(connectionHeader, "close");
    // Without a length only the end of the connection marks the end of the body.
    if (!contentLength || !wantsKeepAlive)
        m_close = true;
    http::response<http::empty_body> head(static_cast<http::status>(status), 11);
    head.set(http::field::server, "quenmark-test");
    // These two are worked out here, so a handler's own values are dropped. Using insert rather
    // than set keeps repeated headers such as Set-Cookie.
    for (auto& header : headers)
        if (!beast::iequals(header.name, "Content-Length") && !beast::iequals(header.name, "Connection"))
            head.insert(header.name, header.value);
    if (contentLength)
        head.content_length(*contentLength);
    head.keep_alive(!m_close);
    http::response_serializer<http::empty_body> serializer(head);
    beast::error_code error;
    http::write_header(m_socket, serializer, error);
    if (error)
        m_failed = m_close = true;
    return !error;
}

// Sends the bytes as they are, without comparing them to the announced length. After one failure,
// later calls return false without touching the socket.
bool ResponseWriter::Write(std::string_view bytes) {
    if (m_failed)
        return false;
    beast::error_code error;
    net::write(m_socket, net::buffer(bytes.data(), bytes.size()), error);
    if (error)
        m_failed = m_close = true;
    return !error;
}

bool ResponseWriter::Alive() const {
    if (m_stopping || m_failed)
        return false;
    // A timeout of 0 only looks and never blocks, and no bytes are consumed. A peer that shut down
    // just its sending half counts as gone too.
    pollfd descriptor{m_socket.native_handle(), POLLRDHUP, 0};
    return !(::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

// Sleeps in slices of at most 50 ms and checks Alive between them, so a wait of 120 ms takes about
// 50, 50 and 20. A duration of 0 only asks whether the exchange is alive.
bool ResponseWriter::WaitFor(std::chrono::milliseconds duration) const {
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (!Alive())
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // Woken early by the peer closing or by Stop shutting the socket down.
        pollfd descriptor{m_socket.native_handle(), POLLRDHUP, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

// PeerHttpServer -----------------------------------------------------------------------------------

PeerHttpServer::PeerHttpServer(Handler handler) : m_handler(std::move(handler)), m_acceptor(m_context) {}

PeerHttpServer::~PeerHttpServer() {
    Stop();
}

void PeerHttpServer::Start(uint16_t port) {
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    beast::error_code error;
    // The chain ends at the first step that fails, and `error` holds its reason. Closing the
    // acceptor then makes a later Stop return at once instead of joining a thread that never
    // started.
    if (m_acceptor.open(endpoint.protocol(), error) || m_acceptor.bind(endpoint, error) ||
        m_acceptor.listen(512, error)) {
        m_acceptor.close();
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error.message());
    }
    // Read back from the socket, as port 0 lets the system choose.
    m_port = m_acceptor.local_endpoint().port();
    m_stopping = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// Does nothing when the server is not listening, so it can be called again, as the destructor
// does. A handler must not call it, since it would wait for the handler's own thread.
void PeerHttpServer::Stop() {
    if (!m_acceptor.is_open())
        return;
    m_stopping = true;
    // Shutting a listening socket down wakes the blocked accept (Linux).
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    // Joined before the list is walked, because only this thread adds or removes connections.
    m_acceptThread.join();
    {
        // Serving threads close their sockets under this lock, so a descriptor cannot be closed
        // between the check and the shutdown.
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections)
            if (connection.socket.is_open())
                ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
    }
    // No new connection can appear now; threads are joined outside the lock they need to finish.
    for (auto& connection : m_connections)
        connection.thread.join();
    m_connections.clear();
    m_acceptor.close();
}

void PeerHttpServer::AcceptLoop() {
    while (!m_stopping) {
        beast::error_code error;
        tcp::socket socket = m_acceptor.accept(error);
        ReapFinished();
        if (error || m_stopping)
            continue;
        socket.set_option(tcp::no_delay(true), error);
        size_t open = ++m_open;
        size_t seen = m_maxOpen.load();
        // A failed exchange reloads `seen`, so the loop ends once the maximum is at least `open`,
        // whichever thread raised it.
        while (open > seen && !m_maxOpen.compare_exchange_weak(seen, open)) {
        }
        // Held until the thread is stored: a short connection has to wait for this lock before it
        // can mark itself finished, so ReapFinished never meets an entry without its thread.
        std::lock_guard lock(m_mutex);
        auto& connection = m_connections.emplace_back(std::move(socket));
        connection.id = m_nextConnectionId++;
        // The reference stays valid because a std::list does not move its elements when others
        // come or go.
        connection.thread = std::thread([this, &connection] {
            Serve(connection);
            // Closed here, at once, so the peer sees the end of a response delimited by the close.
            std::lock_guard lock(m_mutex);
            beast::error_code ignored;
            connection.socket.close(ignored);
            --m_open;
            // Set last and under the lock. Whoever sees it while holding the lock knows the thread
            // no longer needs that lock, so joining there cannot deadlock.
            connection.finished = true;
        });
    }
}

// Runs whenever accept returns, so a finished connection keeps its entry until the next one
// arrives or Stop clears the list.
void PeerHttpServer::ReapFinished() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->finished) {
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void PeerHttpServer::Serve(Connection& connection) {
    // Lives as long as the connection, since a read may take in bytes of the next request, or of
    // the protocol that TakeOver hands on.
    beast::flat_buffer buffer;
    // The request could not be read whole, so an empty one stands in for it, and the connection
    // closes because the start of the next request is unknown.
    auto refuse = [&](int status, std::string text) {
        RecordedRequest request;
        ResponseWriter writer(connection.socket, request, m_stopping);
        writer.CloseConnection();
        writer.Send(Response::Text(status, std::move(text)));
    };
    while (!m_stopping) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(MaxHeadBytes);
        parser.body_limit(MaxBodyBytes);
        beast::error_code error;
        http::read_header(connection.socket, buffer, parser, error);
        // Such a client holds its body back until told to go on, so this must come before the full
        // read. If the write fails, `error` skips that read.
        if (!error && !parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue"))
            net::write(connection.socket, net::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                       error);
        if (!error)
            http::read(connection.socket, buffer, parser, error);
        // Both limit errors are in the category IsProtocolError tests, so they are checked first
        // to get their own status.
        if (error == http::error::header_limit)
            return refuse(431, "Request headers larger than 64 KiB\n");
        if (error == http::error::body_limit)
            return refuse(413, "Request body larger than " + std::to_string(MaxBodyBytes) + " bytes\n");
        if (IsProtocolError(error))
            return refuse(400, "Malformed request: " + error.message() + "\n");
        // This is also the normal end: the peer closed between requests, or Stop shut the socket
        // down.
        if (error)
            return;

        RecordedRequest request = Record(parser.get(), connection.id);
        ResponseWriter writer(connection.socket, request, m_stopping, &buffer);
        try {
            m_handler(request, writer);
        } catch (const std::exception& error) {
            // Once a head is out, a second answer would be taken for body bytes, so the connection
            // is only closed.
            if (!writer.HeadWritten())
                writer.Send(Response::Text(500, std::string("The handler failed: ") + error.what() + "\n"));
            writer.CloseConnection();
        }
        // A handler that closes without a head drops the connection on purpose.
        if (!writer.HeadWritten() && !writer.m_close)
            writer.Send(Response::Text(500, "The handler wrote no answer\n"));
        if (writer.m_close)
            return;
    }
}

} // namespace testing_support
