#pragma once

#include <cstdint>
#include <string>

namespace websocket {

// Status codes of the close handshake (RFC 6455, 7.4.1).
enum class CloseStatusCode : uint16_t {
    Normal = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    UnsupportedData = 1003,
    NoStatus = 1005, // the close frame carried no code; never sent
    Abnormal = 1006, // the connection ended without a close frame; never sent
    InvalidPayload = 1007,
    PolicyViolation = 1008,
    MessageTooBig = 1009,
    MandatoryExtension = 1010,
    InternalError = 1011,
    TlsHandshakeFailure = 1015, // never sent
};

// The code's name, or its number when it has none (codes of applications, 3000 to 4999).
std::string CloseStatusName(uint16_t code);

// Whether a close frame may carry the code: the defined codes that are meant for the wire, and
// those of libraries and applications (3000 to 4999).
bool IsValidCloseCode(uint16_t code);

// The longest close reason, in UTF-8 bytes: a control frame holds 125 bytes, two are the code.
constexpr size_t MaxCloseReasonBytes = 123;

} // namespace websocket
