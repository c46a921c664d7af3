#pragma once

// What a WebSocket tells its handlers, and the list of handlers of one event.

#include "websocket/protocol/Frame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace websocket {

class WebSocket;

enum class WebSocketState { Connecting, Open, Closing, Closed };

const char* ReadyStateName(WebSocketState state);

struct OpenEventArgs {};

class MessageEventArgs {
public:
    MessageEventArgs(Opcode opcode, std::vector<uint8_t> rawData)
        : m_opcode(opcode), m_rawData(std::move(rawData)) {}

    bool IsText() const { return m_opcode == Opcode::Text; }
    bool IsBinary() const { return m_opcode == Opcode::Binary; }
    // The text; for a binary message the payload decoded as UTF-8, ill-formed parts as U+FFFD.
    std::string Data() const;
    const std::vector<uint8_t>& RawData() const { return m_rawData; }

private:
    Opcode m_opcode;
    std::vector<uint8_t> m_rawData;
};

struct CloseEventArgs {
    uint16_t code = 0; // a CloseStatusCode, or an application's code
    std::string reason;

    // The code's name, or its number when it has none.
    std::string CodeName() const;
};

struct ErrorEventArgs {
    std::string message;
};

template <typename Args> class WebSocketEvent {
public:
    using Handler = std::function<void(WebSocket& sender, const Args& args)>;

    int Add(Handler handler) {
        m_handlers.emplace_back(m_nextId, std::move(handler));
        return m_nextId++;
    }
    void Remove(int id) {
        std::erase_if(m_handlers, [id](auto& entry) { return entry.first == id; });
    }

    // A copy, so handlers may add, remove or destroy while they are called.
    std::vector<Handler> Handlers() const {
        std::vector<Handler> handlers;
        for (auto& entry : m_handlers)
            handlers.push_back(entry.second);
        return handlers;
    }

private:
    std::vector<std::pair<int, Handler>> m_handlers;
    int m_nextId = 1;
};

} // namespace websocket
