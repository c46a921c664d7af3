#pragma once

#include "websocket/WebSocketAddress.h"
#include "websocket/protocol/CloseStatus.h"
#include "websocket/protocol/Frame.h"
#include "websocket/protocol/MessageReader.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace websocket {

// The socket side of one WebSocket connection, on a thread of its own: resolve, connect, the
// opening handshake, then frames until the close handshake ends or the connection breaks. What
// happens is handed to `emit` on that thread; the owner takes it to the main thread.
class ClientConnection {
public:
    struct Event {
        enum class Kind { Open, Message, Closing, Error, Close };
        Kind kind;
        Opcode opcode = Opcode::Text; // of a message
        std::string data;             // a message's payload, an error's message or a close's reason
        uint16_t code = 0;            // of a close
    };
    using EventSink = std::function<void(Event)>;

    // Messages larger than this end the connection with MessageTooBig.
    static constexpr uint64_t MaxMessageBytes = 64ull * 1024 * 1024;

    // `timeout` bounds connecting with the handshake, and the close handshake, each.
    ClientConnection(std::string address, std::chrono::milliseconds timeout, EventSink emit);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // The thread's body. Returns after the last event, Close, or soon after Abort.
    void Run();

    // Thread-safe; called by the owner.
    void Send(Frame frame);
    void Close(CloseReason reason);
    // Ends the connection at once and raises nothing more.
    void Abort();

private:
    using Clock = std::chrono::steady_clock;

    enum class WaitResult { Ready, TimedOut, Cancelled };

    bool Connect(const WebSocketAddress& address);
    bool Handshake(const WebSocketAddress& address);
    void Exchange();

    // Waits for the socket (`events` in, what is ready out), a wake-up by the owner or the deadline.
    // False on time-out.
    bool Wait(short events, std::optional<Clock::time_point> deadline, short& ready);
    // While opening: a close or abort by the owner cancels, the opening deadline times out.
    WaitResult WaitOpening(short events, short& ready);
    // The owner's frames go to the out buffer; gives the close request, if one came.
    std::optional<CloseReason> TakeRequests();
    bool IsAborted();
    // Sends what the socket takes now; false when the connection broke.
    bool FlushSome();
    void Queue(const Frame& frame);
    void Emit(Event event);
    // Closes the socket and raises the error, when there is one, then the close.
    void Finish(const std::string& error, uint16_t code, const std::string& reason);
    std::string Seconds() const;

    std::string m_addressText;
    std::chrono::milliseconds m_timeout;
    EventSink m_emit;
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    Clock::time_point m_openDeadline;
    std::string m_out;
    size_t m_outSent = 0;
    MessageReader m_reader;

    std::mutex m_mutex;
    std::vector<Frame> m_outgoing;
    std::optional<CloseReason> m_closeRequest;
    bool m_aborted = false;
};

} // namespace websocket
