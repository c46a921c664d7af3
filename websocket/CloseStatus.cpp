#include "websocket/CloseStatus.h"

namespace websocket {

std::string CloseStatusName(uint16_t code) {
    switch (static_cast<CloseStatusCode>(code)) {
    case CloseStatusCode::Normal:
        return "Normal";
    case CloseStatusCode::GoingAway:
        return "GoingAway";
    case CloseStatusCode::ProtocolError:
        return "ProtocolError";
    case CloseStatusCode::UnsupportedData:
        return "UnsupportedData";
    case CloseStatusCode::NoStatus:
        return "NoStatus";
    case CloseStatusCode::Abnormal:
        return "Abnormal";
    case CloseStatusCode::InvalidPayload:
        return "InvalidPayload";
    case CloseStatusCode::PolicyViolation:
        return "PolicyViolation";
    case CloseStatusCode::MessageTooBig:
        return "MessageTooBig";
    case CloseStatusCode::MandatoryExtension:
        return "MandatoryExtension";
    case CloseStatusCode::InternalError:
        return "InternalError";
    case CloseStatusCode::TlsHandshakeFailure:
        return "TlsHandshakeFailure";
    }
    return std::to_string(code);
}

bool IsValidCloseCode(uint16_t code) {
    if (code >= 3000 && code <= 4999)
        return true;
    // 1012 to 1014 were registered after the RFC (service restart, try again later, bad gateway).
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

} // namespace websocket
