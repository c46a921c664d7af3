#pragma once

// The HTTP/1.1 server under the tests' HTTP peer (TestHttpServer) on 127.0.0.1:
// Beast reads each request whole (Content-Length or chunked, `Expect: 100-continue`), and a handler
// answers it on the connection's own thread, where it may wait, pace or break the answer at will.
// A thread per connection is what makes such faults simple to write; it is meant for tests only.

#include "tests/support/HttpExchange.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace testing_support {

// The handler's side of one exchange. Either Send a whole response, or write the head and the body
// bytes yourself (for answers that must break the rules on purpose).
class ResponseWriter {
public:
    // Head and body; no body for HEAD requests. False when the peer went away.
    bool Send(const Response& response);
    // The status line and headers, with Content-Length when given (else the connection closes after
    // the body) and the Connection header the exchange needs.
    bool WriteHead(int status, const std::vector<Header>& headers, std::optional<uint64_t> contentLength);
    bool Write(std::string_view bytes);
    // Close the connection once the handler returns instead of waiting for the next request.
    void CloseConnection() { m_close = true; }
    // For a protocol that follows the exchange on the same connection (WebSocket): gives the socket
    // to the handler, with the bytes that arrived after the request moved into `received`. The
    // connection closes once the handler returns; Stop ends it by shutting the socket down.
    int TakeOver(std::string& received);

    bool HeadWritten() const { return m_headWritten; }
    // False once the server is stopping or the peer has closed its side.
    bool Alive() const;
    // Sleeps up to `duration`; returns early with false when the exchange is no longer alive.
    bool WaitFor(std::chrono::milliseconds duration) const;

private:
    friend class PeerHttpServer;
    ResponseWriter(boost::asio::ip::tcp::socket& socket, const RecordedRequest& request,
                   const std::atomic<bool>& stopping, boost::beast::flat_buffer* received = nullptr);

    boost::asio::ip::tcp::socket& m_socket;
    const RecordedRequest& m_request;
    boost::beast::flat_buffer* m_received;
    const std::atomic<bool>& m_stopping;
    bool m_headWritten = false;
    bool m_close = false;
    bool m_failed = false;
};

class PeerHttpServer {
public:
    using Handler = std::function<void(const RecordedRequest&, ResponseWriter&)>;

    explicit PeerHttpServer(Handler handler);
    ~PeerHttpServer();
    PeerHttpServer(const PeerHttpServer&) = delete;
    PeerHttpServer& operator=(const PeerHttpServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). Throws std::runtime_error saying why not.
    void Start(uint16_t port = 0);
    // Stops accepting, breaks every open connection and waits for their threads.
    void Stop();

    uint16_t Port() const { return m_port; }
    size_t OpenConnections() const { return m_open.load(); }
    size_t MaxConcurrentConnections() const { return m_maxOpen.load(); }

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket socket) : socket(std::move(socket)) {}
        boost::asio::ip::tcp::socket socket;
        uint64_t id = 0;
        std::thread thread;
        std::atomic<bool> finished = false;
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ReapFinished();

    Handler m_handler;
    boost::asio::io_context m_context; // owns the sockets; never run, every call here is blocking
    boost::asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<Connection> m_connections;
    uint64_t m_nextConnectionId = 1;
    std::atomic<size_t> m_open = 0;
    std::atomic<size_t> m_maxOpen = 0;
};

} // namespace testing_support
