/*
 * Runs the client's end of a WebSocket connection: Run connects, does the opening handshake and
 * then exchanges frames until Finish reports the end. The owner's calls Send, Close and Abort only
 * leave a request under m_mutex and write a byte into a pipe. The connection thread polls the
 * socket together with that pipe, so it wakes and picks the request up. That thread alone uses the
 * socket, m_reader for received bytes and m_out for bytes still to be sent, so these need no lock.
 * Events go to the owner's sink on the connection thread until Abort silences them.
 */
#include "websocket/ClientConnection.h"

#include "websocket/ClientHandshake.h"
#include "websocket/protocol/HandshakeKey.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace websocket {

namespace {

constexpr size_t MaxHandshakeBytes = 16 * 1024;
constexpr const char* NotOpened = "The connection could not be opened";
constexpr const char* Lost = "The connection was lost";
constexpr const char* ClosedBeforeOpen = "Closed before the connection opened";

// Reported for ends without a close frame from the server. It goes only into events here, never
// into a frame that is sent.
constexpr uint16_t Abnormal = static_cast<uint16_t>(CloseStatusCode::Abnormal);

} // namespace

// A server must not mask its frames, so the reader is told to refuse masked ones.
ClientConnection::ClientConnection(std::string address, std::chrono::milliseconds timeout, EventSink emit)
    : m_addressText(std::move(address)), m_timeout(timeout), m_emit(std::move(emit)),
      m_reader(FrameReader::Masking::Forbidden, MaxMessageBytes) {
    // Both ends are non-blocking: the owner never hangs on a full pipe, and the loop that drains
    // it ends when it is empty. If the pipe cannot be made, -1 marks that for Run, which reports
    // it.
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
}

// Run must have returned by now, since it uses these descriptors. The socket is still open only
// when Finish did not get to close it.
ClientConnection::~ClientConnection() {
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_wake[0] >= 0) {
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
}

// Owner's side ------------------------------------------------------------------------------------

void ClientConnection::Send(Frame frame) {
    std::lock_guard lock(m_mutex);
    // Only Exchange takes frames from this list, so those sent before the connection is open wait
    // here until it is.
    m_outgoing.push_back(std::move(frame));
    char wake = 1;
    // The result does not matter: a full pipe already has bytes to read and wakes the thread just
    // as well.
    [[maybe_unused]] ssize_t ignored = ::write(m_wake[1], &wake, 1);
}

void ClientConnection::Close(CloseReason reason) {
    std::lock_guard lock(m_mutex);
    // The first reason wins. Later calls do not replace it.
    if (!m_closeRequest)
        m_closeRequest = std::move(reason);
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wake[1], &wake, 1);
}

void ClientConnection::Abort() {
    std::lock_guard lock(m_mutex);
    // Never reset. From here on Emit drops events, and the thread ends the connection when it next
    // looks.
    m_aborted = true;
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(m_wake[1], &wake, 1);
}

// Connection thread -------------------------------------------------------------------------------

bool ClientConnection::IsAborted() {
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

std::string ClientConnection::Seconds() const {
    auto ms = m_timeout.count();
    // Whole seconds are shown as such: 5000 gives "5 s", 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Every planned way out of Run ends here. An empty error means an end without an Error event;
// otherwise Error comes first, and Close is the last event.
void ClientConnection::Finish(const std::string& error, uint16_t code, const std::string& reason) {
    if (m_socket >= 0) {
        ::close(m_socket);
        // Keeps the destructor from closing the same number again, which the system may have given
        // to another file by then.
        m_socket = -1;
    }
    if (!error.empty())
        Emit({Event::Kind::Error, Opcode::Text, error, 0});
    Emit({Event::Kind::Close, Opcode::Text, reason, code});
}

void ClientConnection::Emit(Event event) {
    // The lock is released again before the sink runs, so the sink may call Send, Close or Abort
    // without a deadlock.
    if (!IsAborted())
        m_emit(std::move(event));
}

// Waits for the socket or for a wake-up through the pipe. False means the deadline passed; true
// with ready at 0 means only the pipe woke it, and the caller should look at the requests. Without
// a deadline it waits as long as it takes.
bool ClientConnection::Wait(short events, std::optional<Clock::time_point> deadline, short& ready) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            // Worked out anew after each interruption. Rounding up matters: with 0.4 ms left,
            // rounding down would give 0 and report a time-out too early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            timeoutMs = static_cast<int>(left);
        }
        pollfd descriptors[2] = {{m_socket, events, 0}, {m_wake[0], POLLIN, 0}};
        int count = ::poll(descriptors, 2, timeoutMs);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            return false;
        if (descriptors[1].revents & POLLIN) {
            char drained[64];
            // Many wake-ups may collapse into one, and none is lost, because the requests
            // themselves lie in the guarded members. Callers look at those after the drain, and a
            // later request leaves a new byte.
            while (::read(m_wake[0], drained, sizeof drained) > 0) {
            }
        }
        ready = descriptors[0].revents;
        return true;
    }
}

void ClientConnection::Run() {
    if (m_wake[0] < 0)
        return Finish("Cannot start the WebSocket connection: the system has no pipe to spare", Abnormal,
                      NotOpened);
    try {
        std::string error;
        auto address = WebSocketAddress::Parse(m_addressText, error);
        if (!address)
            return Finish(error, Abnormal, NotOpened);
        // One deadline for the lookup, the connection and the handshake together: with a time-out
        // of 5 s, 3 s spent on connecting leave 2 s for the server's answer.
        m_openDeadline = Clock::now() + m_timeout;
        // Both have called Finish themselves when they give false.
        if (!Connect(*address) || !Handshake(*address))
            return;
        Exchange();
    } catch (const std::exception& exception) {
        Finish(std::string("The WebSocket connection failed: ") + exception.what(), Abnormal, Lost);
    }
}

ClientConnection::WaitResult ClientConnection::WaitOpening(short events, short& ready) {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // Looked at before every wait, so a request made during the host lookup counts too. A
            // close request ends the attempt here, as there is no WebSocket yet to send a close
            // frame on.
            if (m_aborted || m_closeRequest)
                return WaitResult::Cancelled;
        }
        if (!Wait(events, m_openDeadline, ready))
            return WaitResult::TimedOut;
        // Zero means a wake-up only, perhaps from Send, so the loop checks the requests and waits
        // on.
        if (ready)
            return WaitResult::Ready;
    }
}

bool ClientConnection::Connect(const WebSocketAddress& address) {
    std::string where = address.HostHeader();
    if (address.port == 80)
        where += ":80";

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (resolved != 0) {
        Finish("Cannot find the host '" + address.host + "': " + ::gai_strerror(resolved) +
                   "; check the host name in the address",
               Abnormal, NotOpened);
        return false;
    }

    std::string failure;
    // Tries the addresses in the order the lookup gave them and keeps the first that connects. If
    // none does, the message shows the failure of the last.
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        m_socket = ::socket(candidate->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // The socket is non-blocking, so the usual result is EINPROGRESS, and the wait below can
        // then be cancelled by the owner.
        int reason = ::connect(m_socket, candidate->ai_addr, candidate->ai_addrlen) == 0 ? 0 : errno;
        if (reason == EINPROGRESS) {
            short ready = 0;
            switch (WaitOpening(POLLOUT, ready)) {
            case WaitResult::Cancelled:
                ::freeaddrinfo(found);
                Finish("", Abnormal, ClosedBeforeOpen);
                return false;
            case WaitResult::TimedOut:
                reason = ETIMEDOUT;
                break;
            case WaitResult::Ready: {
                // A writable socket only says that the attempt is over. SO_ERROR says how: 0 for
                // connected, or an error such as ECONNREFUSED, which lands in reason.
                socklen_t length = sizeof reason;
                ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &reason, &length);
                break;
            }
            }
        }
        if (reason == 0)
            break;
        failure = reason == ETIMEDOUT ? "no answer within " + Seconds() : std::strerror(reason);
        if (reason == ECONNREFUSED)
            failure += "; check that the server is running and that the port is right";
        ::close(m_socket);
        // Also the sign for the check after the loop that no address worked.
        m_socket = -1;
    }
    ::freeaddrinfo(found);
    if (m_socket < 0) {
        Finish("Cannot connect to " + where + ": " + failure, Abnormal, NotOpened);
        return false;
    }
    // Sends small frames at once instead of holding them back to be joined with later ones. The
    // connection works without it, so the result is not checked.
    int yes = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return true;
}

bool ClientConnection::Handshake(const WebSocketAddress& address) {
    ClientHandshake handshake(address, HandshakeKey::NewKey());
    m_out = handshake.Request();
    std::string head;
    for (;;) {
        short ready = 0;
        // POLLOUT is asked for only while bytes are waiting. A socket is writable nearly all the
        // time, and poll would otherwise return at once, over and over.
        switch (WaitOpening(POLLIN | (m_out.size() > m_outSent ? POLLOUT : 0), ready)) {
        case WaitResult::Cancelled:
            Finish("", Abnormal, ClosedBeforeOpen);
            return false;
        case WaitResult::TimedOut:
            Finish("The server did not answer the WebSocket handshake within " + Seconds() +
                       "; check that the address leads to a WebSocket server",
                   Abnormal, NotOpened);
            return false;
        case WaitResult::Ready:
            break;
        }
        if ((ready & POLLOUT) && !FlushSome()) {
            Finish(std::string("The connection broke during the WebSocket handshake: ") +
                       std::strerror(errno),
                   Abnormal, NotOpened);
            return false;
        }
        // A hang-up or an error goes on to recv as well, which tells what happened.
        if (!(ready & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0) {
            Finish(got == 0 ? "The server closed the connection before it answered the WebSocket handshake; "
                              "check that the address leads to a WebSocket server"
                            : std::string("The connection broke during the WebSocket handshake: ") +
                                  std::strerror(errno),
                   Abnormal, NotOpened);
            return false;
        }
        head.append(buffer, static_cast<size_t>(got));
        // Searches all that has arrived, since the blank line that ends the head may be split
        // between two reads.
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Tested only while the end of the head is missing. At exactly 16384 bytes one more
            // read is allowed, so head can reach 16384 + 4096 = 20480 bytes at most.
            if (head.size() > MaxHandshakeBytes) {
                Finish("The server's answer to the WebSocket handshake is larger than 16 KiB; the address "
                       "does not "
                       "lead to a WebSocket server",
                       Abnormal, NotOpened);
                return false;
            }
            continue;
        }
        // The 4 takes in the blank line itself: with end at 120, the first 124 bytes are the
        // answer, and what follows belongs to the reader.
        if (auto problem = handshake.Check(std::string_view(head).substr(0, end + 4))) {
            Finish(*problem, Abnormal, NotOpened);
            return false;
        }
        // A server may send its first frames right behind its answer.
        m_reader.Append(std::string_view(head).substr(end + 4));
        return true;
    }
}

std::optional<CloseReason> ClientConnection::TakeRequests() {
    std::lock_guard lock(m_mutex);
    // Frames are queued before the close request is handed back, so what the owner sent before
    // closing still goes out ahead of the close frame.
    for (auto& frame : m_outgoing)
        Queue(frame);
    m_outgoing.clear();
    return std::exchange(m_closeRequest, std::nullopt);
}

void ClientConnection::Queue(const Frame& frame) {
    // Each frame gets a mask key of its own, as the protocol asks of clients.
    m_out += frame.Encode(RandomMaskKey());
}

// Sends as much as the socket takes. True means all is sent or the socket is full; false means the
// connection broke, and callers then read errno. If 6000 of 10000 bytes go out, m_outSent stays at
// 6000 and the next POLLOUT carries on there.
bool ClientConnection::FlushSome() {
    while (m_outSent < m_out.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t sent = ::send(m_socket, m_out.data() + m_outSent, m_out.size() - m_outSent, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            return true;
        if (sent <= 0)
            return false;
        m_outSent += static_cast<size_t>(sent);
    }
    m_out.clear();
    m_outSent = 0;
    return true;
}

void ClientConnection::Exchange() {
    // Comes before the first look into the reader, so the owner hears of the opening before any
    // message.
    Emit({Event::Kind::Open, Opcode::Text, "", 0});
    bool closeSent = false;
    std::optional<CloseReason> received;
    // Empty during normal traffic, so a quiet connection may stay open without limit. It is set
    // once a close frame has been queued or received.
    std::optional<Clock::time_point> deadline;
    auto sendClose = [&](const CloseReason& close) {
        // Only queues the frame. It leaves with FlushSome, here or after a later wait.
        Queue({true, Opcode::Close, close.Payload()});
        closeSent = true;
    };
    // The end of a connection whose close frames both went by is a clean close, however it ends.
    auto ended = [&](const std::string& error, const char* reason) {
        if (received)
            return Finish("", received->code, received->reason);
        Finish(error, Abnormal, reason);
    };

    for (;;) {
        if (IsAborted()) {
            // Gone without waiting: tell the server once, as far as the socket takes it at once.
            if (!closeSent) {
                sendClose({static_cast<uint16_t>(CloseStatusCode::GoingAway), ""});
                FlushSome();
            }
            // No event comes of this, because Emit checks the same flag; the call closes the
            // socket.
            return Finish("", Abnormal, Lost);
        }
        if (closeSent) {
            std::lock_guard lock(m_mutex);
            m_outgoing.clear(); // nothing may follow a close frame
        } else if (auto close = TakeRequests()) {
            // The server now has one time-out to answer. Messages it sends before its own close
            // frame are still delivered.
            sendClose(*close);
            deadline = Clock::now() + m_timeout;
        }

        // What was received so far, including frames that came right behind the handshake.
        Message message;
        // Empties the reader before each wait. Bytes already taken from the socket no longer make
        // poll return, so a whole message left here would stay unseen until more data came.
        for (;;) {
            auto status = m_reader.Next(message);
            if (status == MessageReader::Status::NeedMore)
                break;
            if (status == MessageReader::Status::Failed) {
                const ProtocolError& error = m_reader.Error();
                if (!closeSent) {
                    // The reason is cut because a control frame carries at most 125 bytes, two of
                    // them the code. The event below keeps the full text.
                    sendClose(
                        {static_cast<uint16_t>(error.code), error.message.substr(0, MaxCloseReasonBytes)});
                    FlushSome();
                }
                return Finish("The server broke the WebSocket protocol: " + error.message,
                              static_cast<uint16_t>(error.code), error.message);
            }
            switch (message.opcode) {
            case Opcode::Text:
            case Opcode::Binary:
                if (!received)
                    Emit({Event::Kind::Message, message.opcode, std::move(message.payload), 0});
                break;
            case Opcode::Ping:
                // A pong may not follow our own close frame either.
                if (!closeSent)
                    Queue({true, Opcode::Pong, message.payload});
                break;
            case Opcode::Close:
                // A repeated close frame changes neither the stored code nor the deadline.
                if (received)
                    break;
                received = MessageReader::ParseClose(message.payload);
                // If our close frame went first, this one is the answer to it. Only a close that
                // the server began is answered and announced with a Closing event.
                if (!closeSent) {
                    // The usual answer: the same code back.
                    sendClose({received->code, ""});
                    Emit({Event::Kind::Closing, Opcode::Text, "", 0});
                }
                // The server ends the TCP connection first; it gets the time-out to do so.
                deadline = Clock::now() + m_timeout;
                break;
            case Opcode::Pong:
            case Opcode::Continuation:
                break;
            }
        }

        short ready = 0;
        // A time-out can happen only while closing, as there is no deadline before that. If the
        // server's close frame has arrived, ended still reports a clean close.
        if (!Wait(POLLIN | (m_out.size() > m_outSent ? POLLOUT : 0), deadline, ready))
            return ended("The server did not answer the close within " + Seconds() +
                             "; the connection was ended",
                         "No answer to the close");
        if ((ready & POLLOUT) && !FlushSome())
            return ended(std::string("The connection to the server was lost: ") + std::strerror(errno), Lost);
        // Nothing to read: the thread was woken by a request or has only sent bytes, so it goes
        // back to look at the requests.
        if (!(ready & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[64 * 1024];
        ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // After the server's close frame this is the expected end, and ended reports the server's
        // code; before it, this is an error.
        if (got == 0)
            return ended("The server closed the connection without a close handshake", Lost);
        if (got < 0)
            return ended(std::string("The connection to the server was lost: ") + std::strerror(errno), Lost);
        m_reader.Append(std::string_view(buffer, static_cast<size_t>(got)));
    }
}

} // namespace websocket
