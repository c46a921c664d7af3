#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace websocket {

// The socket side of one WebSocket connection (Boost.Beast, TLS through OpenSSL for wss://). Every
// connection runs on one shared network thread: name look-up, connect, the TLS and WebSocket
// handshakes, then messages until the close handshake ends or the connection breaks. Nothing of it
// blocks the caller, and dropping a connection waits for nothing.
//
// Events are posted to the main loop; the sink runs there. Memory stays bounded whatever the peer
// does: a message larger than MaxMessageBytes closes with 1009, Beast answers pings itself one at a
// time (a peer that never reads stalls the reading instead of growing a queue of pongs), and
// reading pauses while received messages not yet raised on the main thread reach MaxWaitingMessages
// or MaxWaitingBytes.
class ClientConnection {
public:
    struct Event {
        enum class Kind { Open, Message, Closing, Error, Close };
        Kind kind;
        bool binary = false;   // of a message
        std::string data = {}; // a message's payload, an error's message or a close's reason
        uint16_t code = 0;     // of a close
    };
    using EventSink = std::function<void(Event)>;

    static constexpr size_t MaxMessageBytes = 32u * 1024 * 1024;
    static constexpr size_t MaxWaitingMessages = 4096;
    static constexpr size_t MaxWaitingBytes = 32u * 1024 * 1024;

    // Starts connecting. `timeout` bounds connecting with the handshakes, and the close handshake.
    static std::shared_ptr<ClientConnection> Start(std::string address, std::chrono::milliseconds timeout,
                                                   EventSink sink);

    virtual ~ClientConnection() = default;

    // From the main thread; the work happens on the network thread in the order asked for.
    virtual void Send(bool binary, std::string data) = 0;
    virtual void Close(uint16_t code, std::string reason) = 0;
    // Ends the connection (the server is told the client goes away) and raises nothing more.
    virtual void Abort() = 0;
};

} // namespace websocket
