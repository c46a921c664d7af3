/*
 * Makes the random key a client sends in the opening handshake, and derives from a key the answer
 * that a server must return.
 */
#include "websocket/protocol/HandshakeKey.h"

#include "websocket/protocol/Base64.h"
#include "websocket/protocol/Sha1.h"

#include <stdexcept>
#include <sys/random.h>

namespace websocket {

namespace {

constexpr std::string_view AcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

} // namespace

std::string HandshakeKey::NewKey() {
    char bytes[16];
    // A short read counts as failure too, so no uninitialised bytes reach the key.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::runtime_error("The system's random source gave no bytes for a WebSocket key");
    return Base64::Encode(std::string_view(bytes, sizeof bytes));
}

std::string HandshakeKey::AcceptFor(std::string_view key) {
    Sha1 sha;
    // The key is hashed as its Base64 text, not decoded first.
    sha.Update(key);
    sha.Update(AcceptGuid);
    auto digest = sha.Final();
    return Base64::Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace websocket
