/*
 * Assembles whole messages from the frames that m_frames cuts out of the received bytes. Next
 * pulls frames until it has a control frame or the last fragment of a data message; m_partial and
 * m_inMessage carry an unfinished message across calls, so NeedMore loses nothing. Failures come
 * either from the frame reader or from the checks here, and both are final.
 */
#include "websocket/protocol/MessageReader.h"

#include "websocket/protocol/Utf8.h"

namespace websocket {

// Both limits are equal, so a message in one frame is already bounded by the frame reader and only
// joined fragments need their own size check.
MessageReader::MessageReader(FrameReader::Masking masking, uint64_t maxMessageBytes)
    : m_frames(masking, maxMessageBytes), m_maxMessageBytes(maxMessageBytes) {}

MessageReader::Status MessageReader::Fail(CloseStatusCode code, std::string message) {
    m_error = ProtocolError{code, std::move(message)};
    return Status::Failed;
}

CloseReason MessageReader::ParseClose(std::string_view payload) {
    if (payload.size() < 2)
        return {};
    // The code is big-endian: bytes 0x03 0xE8 give 3 << 8 | 232 = 1000. The casts to uint8_t keep
    // bytes above 0x7F from turning negative.
    return {uint16_t(uint8_t(payload[0]) << 8 | uint8_t(payload[1])), std::string(payload.substr(2))};
}

MessageReader::Status MessageReader::Next(Message& message) {
    if (m_error)
        return Status::Failed;
    Frame frame;
    for (;;) {
        switch (m_frames.Next(frame)) {
        case FrameReader::Status::NeedMore:
            return Status::NeedMore;
        case FrameReader::Status::Failed:
            // m_error stays empty here, which makes Error() report the frame reader's error.
            return Status::Failed;
        case FrameReader::Status::Frame:
            break;
        }

        if (frame.opcode == Opcode::Close) {
            if (frame.payload.size() == 1)
                return Fail(CloseStatusCode::ProtocolError,
                            "The peer sent a close frame with a one-byte code");
            if (frame.payload.size() >= 2) {
                CloseReason close = ParseClose(frame.payload);
                if (!IsValidCloseCode(close.code))
                    return Fail(CloseStatusCode::ProtocolError, "The peer closed with the code " +
                                                                    std::to_string(close.code) +
                                                                    ", which a close frame may not carry");
                if (!Utf8::IsValid(close.reason))
                    return Fail(CloseStatusCode::InvalidPayload,
                                "The peer's close reason is not valid UTF-8");
            }
        }
        // Returns before m_partial and m_inMessage are touched, so a ping between two fragments
        // leaves the message intact.
        if (IsControl(frame.opcode)) {
            message = {frame.opcode, std::move(frame.payload)};
            return Status::Message;
        }

        if (frame.opcode == Opcode::Continuation) {
            if (!m_inMessage)
                return Fail(CloseStatusCode::ProtocolError,
                            "The peer sent a continuation frame without a message to continue");
            // With a limit of 100, 60 bytes held and 50 arriving make 110 and fail before anything
            // is appended.
            if (m_partial.payload.size() + frame.payload.size() > m_maxMessageBytes)
                return Fail(CloseStatusCode::MessageTooBig, "The peer sent a message of more than " +
                                                                std::to_string(m_maxMessageBytes) + " bytes");
            m_partial.payload += frame.payload;
        } else {
            if (m_inMessage)
                return Fail(CloseStatusCode::ProtocolError,
                            "The peer began a new message before it finished the fragmented one");
            m_partial = {frame.opcode, std::move(frame.payload)};
            m_inMessage = true;
        }
        if (!frame.fin)
            continue;

        m_inMessage = false;
        // Checked only on the joined payload, because a character may be split between two
        // fragments.
        if (m_partial.opcode == Opcode::Text && !Utf8::IsValid(m_partial.payload))
            return Fail(CloseStatusCode::InvalidPayload,
                        "The peer sent a text message that is not valid UTF-8");
        message = std::move(m_partial);
        m_partial = {};
        return Status::Message;
    }
}

} // namespace websocket
