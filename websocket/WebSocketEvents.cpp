#include "websocket/WebSocketEvents.h"

#include "websocket/CloseStatus.h"

#include <boost/locale/utf.hpp>

namespace websocket {

namespace {

using Utf8Traits = boost::locale::utf::utf_traits<char>;

// Walks the text code point by code point; `bad` is called for each byte that starts no valid one.
template <typename Good, typename Bad> void WalkUtf8(std::string_view bytes, Good good, Bad bad) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p != end) {
        const char* start = p;
        auto codePoint = Utf8Traits::decode(p, end);
        if (codePoint == boost::locale::utf::illegal || codePoint == boost::locale::utf::incomplete) {
            p = start + 1;
            bad();
        } else {
            good(std::string_view(start, p - start));
        }
    }
}

} // namespace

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

bool IsUtf8(std::string_view bytes) {
    bool valid = true;
    WalkUtf8(
        bytes, [](std::string_view) {}, [&] { valid = false; });
    return valid;
}

std::string DecodeUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    WalkUtf8(
        bytes, [&](std::string_view part) { text += part; }, [&] { text += "\xEF\xBF\xBD"; });
    return text;
}

std::string MessageEventArgs::Data() const {
    return DecodeUtf8(std::string_view(reinterpret_cast<const char*>(m_rawData.data()), m_rawData.size()));
}

std::string CloseEventArgs::CodeName() const {
    return CloseStatusName(code);
}

} // namespace websocket
