/*
 * Turns states, message payloads and close codes into text for handlers, leaving UTF-8 decoding
 * and code names to the protocol helpers.
 */
#include "websocket/WebSocketEvents.h"

#include "websocket/protocol/CloseStatus.h"
#include "websocket/protocol/Utf8.h"

namespace websocket {

const char* ReadyStateName(WebSocketState state) {
    switch (state) {
    case WebSocketState::Connecting:
        return "Connecting";
    case WebSocketState::Open:
        return "Open";
    case WebSocketState::Closing:
        return "Closing";
    case WebSocketState::Closed:
        return "Closed";
    }
    // Reached only by a value outside the enumeration, since the cases return for all four states.
    return "Closed";
}

std::string MessageEventArgs::Data() const {
    return Utf8::Decode(std::string_view(reinterpret_cast<const char*>(m_rawData.data()), m_rawData.size()));
}

std::string CloseEventArgs::CodeName() const {
    return CloseStatusName(code);
}

} // namespace websocket
