#pragma once

// What a WebSocket tells its handlers, and the list of handlers of one event.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace websocket {

class WebSocket;

enum class WebSocketState { Connecting, Open, Closing, Closed };

const char* ReadyStateName(WebSocketState state);

// Whether the bytes are well-formed UTF-8, and the text they give with each ill-formed byte as U+FFFD.
bool IsUtf8(std::string_view bytes);
std::string DecodeUtf8(std::string_view bytes);

struct OpenEventArgs {};

// The client raises text and binary messages only; Other stands for anything else a message could be.
enum class MessageType { Text, Binary, Other };

class MessageEventArgs {
public:
    MessageEventArgs(MessageType type, std::vector<uint8_t> rawData)
        : m_type(type), m_rawData(std::move(rawData)) {}

    bool IsText() const { return m_type == MessageType::Text; }
    bool IsBinary() const { return m_type == MessageType::Binary; }
    // The text; for a binary message the payload decoded as UTF-8, ill-formed parts as U+FFFD.
    std::string Data() const;
    const std::vector<uint8_t>& RawData() const { return m_rawData; }

private:
    MessageType m_type;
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
