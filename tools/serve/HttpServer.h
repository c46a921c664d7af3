#pragma once

// A small HTTP/1.1 server on 127.0.0.1: one thread per connection, keep-alive, request bodies by
// Content-Length or chunked, and a handler called for every request. Used by the content server
// tool and by the tests' in-process server.

#include "tools/serve/HttpMessage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace serve {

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
    friend class HttpServer;
    ResponseWriter(int socket, const Request& request, const std::atomic<bool>& stopping,
                   std::string* received = nullptr);

    int m_socket;
    const Request& m_request;
    std::string* m_received;
    const std::atomic<bool>& m_stopping;
    bool m_headWritten = false;
    bool m_close = false;
    bool m_failed = false;
};

class HttpServer {
public:
    using Handler = std::function<void(const Request&, ResponseWriter&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). Throws std::runtime_error saying why not.
    void Start(uint16_t port = 0);
    // Stops accepting, breaks every open connection and waits for their threads.
    void Stop();

    uint16_t Port() const { return m_port; }
    size_t OpenConnections() const { return m_open.load(); }
    size_t MaxConcurrentConnections() const { return m_maxOpen.load(); }
    // Larger request bodies are refused with 413.
    void SetMaxBodyBytes(uint64_t bytes) { m_maxBodyBytes = bytes; }

private:
    struct Connection {
        int socket = -1;
        uint64_t id = 0;
        std::thread thread;
        std::atomic<bool> finished = false;
    };

    void AcceptLoop();
    void Serve(Connection& connection);
    void ReapFinished();

    Handler m_handler;
    int m_listenSocket = -1;
    int m_wakePipe[2] = {-1, -1};
    uint16_t m_port = 0;
    uint64_t m_maxBodyBytes = 512ull * 1024 * 1024;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<Connection> m_connections;
    uint64_t m_nextConnectionId = 1;
    std::atomic<size_t> m_open = 0;
    std::atomic<size_t> m_maxOpen = 0;
};

} // namespace serve
