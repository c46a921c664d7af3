/*
 * Accepts loopback TCP connections and runs an HTTP request loop for each one on its own thread.
 * The accept loop polls the listening socket together with a wake pipe, adds a list entry per
 * connection and starts the thread that reads a head and a body, calls the handler with a
 * ResponseWriter and repeats until something asks for a close. One buffer per connection carries
 * bytes behind a request over to the next. m_mutex guards the connection list and the closing of
 * sockets, while the stop flag and counters are atomics. Stop ends the accept thread first and
 * then shuts the sockets down, so that blocked connection threads return and can be joined.
 */
#include "tools/serve/HttpServer.h"

#include "tools/serve/SocketIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace serve {

namespace {

// Bounds the search for the end of a request head and, in chunked bodies, for the end of each
// trailer line.
constexpr size_t MaxHeaderBytes = 64 * 1024;

// Reads from the socket into a buffer that keeps what belongs to the next request.
class SocketReader {
public:
    explicit SocketReader(int socket) : m_socket(socket) {}

    // Callers consume bytes by editing this buffer in place. Offsets into it survive Fill, which
    // only appends, but views into it may dangle once it grows.
    std::string& Buffer() { return m_buffer; }

    // Appends what arrives; false when the peer closed or the socket failed.
    bool Fill() {
        char chunk[16 * 1024];
        for (;;) {
            ssize_t got = ::recv(m_socket, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero is an orderly close by the peer, a negative value an error; both end the
            // connection for the callers.
            if (got <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(got));
            return true;
        }
    }

    // Waits until the buffer holds at least `count` bytes.
    bool Need(size_t count) {
        // The count is measured from the start of the buffer, so callers add the offset they have
        // already consumed.
        while (m_buffer.size() < count)
            if (!Fill())
                return false;
        return true;
    }

    // The position of `needle` at or after `from`, reading more until it shows or `limit` is passed.
    std::optional<size_t> FindReading(std::string_view needle, size_t from, size_t limit) {
        for (;;) {
            // The search restarts at `from` after each read, so a needle split between two reads
            // is still found.
            size_t at = m_buffer.find(needle, from);
            if (at != std::string::npos)
                return at;
            // The limit is tested against the whole buffer and only after a failed search. With a
            // limit of 65536, a buffer of exactly that size still gets one more read and may grow
            // to 81920 bytes.
            if (m_buffer.size() > limit || !Fill())
                return std::nullopt;
        }
    }

private:
    int m_socket;
    std::string m_buffer;
};

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Expects the head including the CRLF of its last line. On false the request may already be partly
// filled, so the caller must discard it.
bool ParseHead(std::string_view head, Request& request) {
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t firstSpace = requestLine.find(' ');
    size_t lastSpace = requestLine.rfind(' ');
    // "GET /a HTTP/1.1" has its spaces at 3 and 6; "GET /a" finds the same space from both ends
    // and is refused.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return false;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return false;

    std::string_view target = request.target;
    // Absolute form, as sent to proxies: keep only the path and query.
    if (size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
        size_t pathStart = target.find('/', scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    }
    if (target.empty() || target.front() != '/')
        return false;
    size_t question = target.find('?');
    // The split comes before the decoding, so an encoded question mark (%3F) stays in the path.
    // The query is stored undecoded.
    request.path = PercentDecode(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));

    // lineEnd is the CRLF in front of the next line. For "GET / HTTP/1.1\r\n" it is 14 and the
    // size 16, so nothing follows and the loop ends without a header.
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (line.empty())
            break;
        size_t colon = line.find(':');
        // One line without a colon, or with nothing before it, makes the whole head malformed.
        if (colon == std::string_view::npos || colon == 0)
            return false;
        request.headers.push_back({std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
    }
    return true;
}

// Closed covers a lost peer as well as a size or trailer line that runs past its limit; Serve then
// ends the connection without an answer.
enum class BodyStatus { Ok, Closed, Malformed, TooLarge };

// Decodes the chunks into `body` and moves `consumed` past each piece. The raw bytes stay in the
// buffer until Serve erases them, so offsets keep counting from the start of the request. For
// "5\r\nhello\r\n0\r\n\r\n" consumed grows by 3, 7, 3 and 2.
BodyStatus ReadChunkedBody(SocketReader& reader, size_t& consumed, uint64_t maxBytes, std::string& body) {
    std::string& buffer = reader.Buffer();
    for (;;) {
        auto lineEnd = reader.FindReading("\r\n", consumed, consumed + 1024);
        if (!lineEnd)
            return BodyStatus::Closed;
        std::string sizeText = buffer.substr(consumed, *lineEnd - consumed);
        // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
        sizeText = sizeText.substr(0, sizeText.find(';'));
        char* end = nullptr;
        unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
        // The parse has to reach the end of the text, so "5g" is refused although strtoull reads a
        // 5 from it.
        if (sizeText.empty() || end != sizeText.c_str() + sizeText.size())
            return BodyStatus::Malformed;
        consumed = *lineEnd + 2;
        if (size == 0) {
            // Trailer fields, if any, end with an empty line.
            auto trailerEnd = reader.FindReading("\r\n", consumed, consumed + MaxHeaderBytes);
            // The empty line shows as a CRLF right at `consumed`. Trailer lines before it are
            // skipped and not kept.
            while (trailerEnd && *trailerEnd != consumed) {
                consumed = *trailerEnd + 2;
                trailerEnd = reader.FindReading("\r\n", consumed, consumed + MaxHeaderBytes);
            }
            if (!trailerEnd)
                return BodyStatus::Closed;
            consumed += 2;
            return BodyStatus::Ok;
        }
        if (body.size() + size > maxBytes)
            return BodyStatus::TooLarge;
        if (!reader.Need(consumed + size + 2))
            return BodyStatus::Closed;
        body.append(buffer, consumed, size);
        consumed += size + 2;
    }
}

} // namespace

// ResponseWriter -----------------------------------------------------------------------------------

ResponseWriter::ResponseWriter(int socket, const Request& request, const std::atomic<bool>& stopping,
                               std::string* received)
    : m_socket(socket), m_request(request), m_received(received), m_stopping(stopping) {}

// Setting m_close keeps Serve, once the handler returns, from sending its fallback 500 or reading
// another HTTP request from this socket. The connection thread still closes the socket, so the
// caller must not.
int ResponseWriter::TakeOver(std::string& received) {
    m_close = true;
    if (m_received)
        received = std::exchange(*m_received, {});
    return m_socket;
}

// The body passes chunk by chunk through Write. When its length is unknown, WriteHead arranges for
// the close to mark its end.
bool ResponseWriter::Send(const Response& response) {
    if (!WriteHead(response.status, response.headers, response.BodyLength()))
        return false;
    // The head has gone out with the length the body would have had, which is what HEAD asks for.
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
    // Set before any byte is sent, so a head that failed halfway still counts as written and no
    // second one follows it.
    m_headWritten = true;
    // Without a length, the peer can find the end of the body only by the close.
    if (!contentLength)
        m_close = true;
    if (!m_request.WantsKeepAlive())
        m_close = true;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) + "\r\n";
    head += "Server: quenmark-serve\r\n";
    for (auto& header : headers) {
        // Both headers are worked out below from the length and m_close; the handler's own values
        // would duplicate or contradict them.
        if (EqualsIgnoreCase(header.name, "Content-Length") || EqualsIgnoreCase(header.name, "Connection"))
            continue;
        head += header.name + ": " + header.value + "\r\n";
    }
    if (contentLength)
        head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
    // A CloseConnection call has to come before the head if the peer is to be told of it.
    head += m_close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    return Write(head);
}

bool ResponseWriter::Write(std::string_view bytes) {
    if (m_failed)
        return false;
    // A failure sticks: part of the bytes may be out already, so later writes are refused and the
    // connection cannot be used again.
    if (!SendAll(m_socket, bytes)) {
        m_failed = true;
        m_close = true;
        return false;
    }
    return true;
}

bool ResponseWriter::Alive() const {
    if (m_stopping || m_failed)
        return false;
    // Polling with a zero timeout takes no bytes from the socket, so a following request stays
    // unread. A peer that closed just its sending side counts as gone too.
    pollfd descriptor{m_socket, POLLRDHUP, 0};
    if (::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    return true;
}

bool ResponseWriter::WaitFor(std::chrono::milliseconds duration) const {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // Sleeps in slices of at most 50 ms, so a stop flag set without any event on the socket is
    // still noticed soon.
    for (;;) {
        if (!Alive())
            return false;
        // The cast cuts off fractions, so the wait may end up to a millisecond early.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        // Woken early by the peer closing or by Stop shutting the socket down.
        pollfd descriptor{m_socket, POLLRDHUP, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

// HttpServer ---------------------------------------------------------------------------------------

HttpServer::HttpServer(Handler handler) : m_handler(std::move(handler)) {}

// The threads use the members, so they have to be joined before the members go away.
HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start(uint16_t port) {
    m_listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenSocket < 0)
        throw std::runtime_error(std::string("Cannot create a socket: ") + std::strerror(errno));
    // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT.
    int yes = 1;
    ::setsockopt(m_listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(m_listenSocket, 512) < 0) {
        // Saved first, because close may change errno.
        std::string reason = std::strerror(errno);
        ::close(m_listenSocket);
        // A value of -1 marks the server as not started, which turns Stop, and with it the
        // destructor, into a no-op.
        m_listenSocket = -1;
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason +
                                 (port ? " (choose another port, or 0 for any free one)" : ""));
    }
    // Port 0 lets the system choose, so the real number is read back for Port().
    socklen_t length = sizeof address;
    ::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (::pipe2(m_wakePipe, O_CLOEXEC) < 0) {
        std::string reason = std::strerror(errno);
        ::close(m_listenSocket);
        m_listenSocket = -1;
        throw std::runtime_error("Cannot create a pipe: " + reason);
    }
    // Cleared before the thread starts, so that a stopped server can be started again.
    m_stopping = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

void HttpServer::Stop() {
    // Covers a server that never started as well as a second Stop.
    if (m_listenSocket < 0)
        return;
    // The flag goes first, so the accept thread finds it set when the byte in the pipe wakes it.
    // Without the byte, its poll could sleep on for up to a second.
    m_stopping = true;
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wakePipe[1], &wake, 1);
    // AcceptLoop is what adds and erases list entries, so the list holds still after this join.
    m_acceptThread.join();
    {
        // Under the lock no connection thread can close its socket between the test and the
        // shutdown. The shutdown makes a blocked recv or poll return but leaves the close to the
        // thread.
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections)
            if (connection.socket >= 0)
                ::shutdown(connection.socket, SHUT_RDWR);
    }
    // No new connection can appear now; threads are joined outside the lock they need to finish.
    for (auto& connection : m_connections)
        connection.thread.join();
    m_connections.clear();
    ::close(m_listenSocket);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_listenSocket = -1;
}

void HttpServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd descriptors[2] = {{m_listenSocket, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        // The timeout makes sure that finished threads get joined even when nobody connects.
        int ready = ::poll(descriptors, 2, 1000);
        ReapFinished();
        if (ready <= 0 || m_stopping)
            continue;
        if (!(descriptors[0].revents & POLLIN))
            continue;
        int socket = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Turns off Nagle's algorithm, so small writes are not held back until earlier ones are
        // acknowledged.
        int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        size_t open = ++m_open;
        size_t seen = m_maxOpen.load();
        // Raises the peak if this count exceeds it: 4 open over a peak of 3 stores 4, while 2 open
        // changes nothing. A failed exchange reloads `seen` and tries again.
        while (open > seen && !m_maxOpen.compare_exchange_weak(seen, open)) {
        }
        // The new thread takes the same lock before it marks itself finished, so it cannot do so
        // until its entry is filled in.
        std::lock_guard lock(m_mutex);
        // A std::list keeps entries at their address while others come and go; the reference
        // captured by the thread relies on that.
        auto& connection = m_connections.emplace_back();
        connection.socket = socket;
        connection.id = m_nextConnectionId++;
        connection.thread = std::thread([this, &connection] {
            Serve(connection);
            // Closed here, at once, so the peer sees the end of a response delimited by the close.
            std::lock_guard lock(m_mutex);
            ::close(connection.socket);
            // Changed under the same lock as the close, so Stop never shuts down a number the
            // system may have given to another descriptor.
            connection.socket = -1;
            --m_open;
            connection.finished = true;
        });
    }
}

void HttpServer::ReapFinished() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->finished) {
            // Joining under the lock cannot deadlock: `finished` is set with the lock held, so the
            // thread has released it by the time this is seen.
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

// Returning ends the connection: the lambda in AcceptLoop closes the socket afterwards, so nothing
// in here does.
void HttpServer::Serve(Connection& connection) {
    SocketReader reader(connection.socket);
    std::string& buffer = reader.Buffer();
    // Answers input that could not be accepted as a request. The blank request keeps the rejected
    // one, a HEAD for example, from shaping the answer, and the connection closes because the
    // start of the next request is unknown.
    auto refuse = [&](int status, std::string text) {
        Request request;
        request.version = "HTTP/1.1";
        ResponseWriter writer(connection.socket, request, m_stopping);
        writer.CloseConnection();
        writer.Send(Response::Text(status, std::move(text)));
    };

    while (!m_stopping) {
        auto headEnd = reader.FindReading("\r\n\r\n", 0, MaxHeaderBytes);
        if (!headEnd) {
            // A smaller buffer means that the peer closed or the socket failed, the usual end of a
            // keep-alive connection, and gets no answer.
            if (buffer.size() > MaxHeaderBytes)
                refuse(431, "Request headers larger than 64 KiB\n");
            return;
        }
        Request request;
        request.connectionId = connection.id;
        if (!ParseHead(std::string_view(buffer).substr(0, *headEnd + 2), request)) {
            refuse(400, "Malformed request head\n");
            return;
        }
        // Skips the last header line's CRLF and the empty line. For "GET / HTTP/1.1\r\n\r\n"
        // headEnd is 14, ParseHead gets 16 bytes and consumed starts at 18.
        size_t consumed = *headEnd + 4;

        bool chunked = request.HeaderValue("Transfer-Encoding").find("chunked") != std::string::npos;
        std::string lengthText = request.HeaderValue("Content-Length");
        uint64_t length = 0;
        // A chunked body marks its own end, so Content-Length is ignored beside it.
        if (!chunked && !lengthText.empty()) {
            char* end = nullptr;
            length = std::strtoull(lengthText.c_str(), &end, 10);
            if (end != lengthText.c_str() + lengthText.size()) {
                refuse(400, "Malformed Content-Length\n");
                return;
            }
            // Decided on the announced length, before waiting for the body.
            if (length > m_maxBodyBytes) {
                refuse(413, "Request body larger than " + std::to_string(m_maxBodyBytes) + " bytes\n");
                return;
            }
        }
        bool hasBody = chunked || length > 0;
        // A client that sends Expect may hold the body back until this interim answer arrives, so
        // it has to go out before the body is read.
        if (hasBody && EqualsIgnoreCase(request.HeaderValue("Expect"), "100-continue") &&
            !SendAll(connection.socket, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        if (chunked) {
            switch (ReadChunkedBody(reader, consumed, m_maxBodyBytes, request.body)) {
            case BodyStatus::Ok: break;
            case BodyStatus::Closed: return;
            case BodyStatus::Malformed: refuse(400, "Malformed chunked body\n"); return;
            case BodyStatus::TooLarge:
                refuse(413, "Request body larger than " + std::to_string(m_maxBodyBytes) + " bytes\n");
                return;
            }
        } else if (length > 0) {
            if (!reader.Need(consumed + length))
                return;
            request.body.assign(buffer, consumed, length);
            consumed += length;
        }
        // Bytes of a following request move to the front, where the next round searches. This
        // comes before the handler runs, so TakeOver passes on just what arrived behind this
        // request.
        buffer.erase(0, consumed);
        request.receivedAt = std::chrono::steady_clock::now();

        ResponseWriter writer(connection.socket, request, m_stopping, &buffer);
        try {
            m_handler(request, writer);
        } catch (const std::exception& error) {
            // Once a head is out, a 500 would land inside the response, so closing is the only
            // signal left.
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

} // namespace serve
