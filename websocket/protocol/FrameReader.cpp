/*
 * Cuts a growing byte buffer into WebSocket frames. Append adds received bytes and Next decodes
 * one frame starting at m_offset, so a caller repeats Next until it returns NeedMore, then appends
 * more. NeedMore leaves m_offset where it was, and the following call parses the same header again
 * from its first byte. The first broken rule goes through Fail into m_error, and from then on Next
 * returns Failed without looking at the buffer.
 */
#include "websocket/protocol/FrameReader.h"

namespace websocket {

FrameReader::FrameReader(Masking masking, uint64_t maxPayloadBytes)
    : m_masking(masking), m_maxPayloadBytes(maxPayloadBytes) {}

void FrameReader::Append(std::string_view bytes) {
    // Drop what was read once it outweighs what is left, so the buffer stays small.
    if (m_offset > 0 && m_offset >= m_buffer.size() - m_offset) {
        // With 100 bytes buffered, an offset of 60 erases (60 >= 40) while an offset of 40 does
        // not, so an erase never moves more bytes than it drops.
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

FrameReader::Status FrameReader::Fail(CloseStatusCode code, std::string message) {
    m_error = ProtocolError{code, std::move(message)};
    return Status::Failed;
}

FrameReader::Status FrameReader::Next(Frame& frame) {
    if (m_error)
        return Status::Failed;
    std::string_view data = std::string_view(m_buffer).substr(m_offset);
    if (data.size() < 2)
        return Status::NeedMore;
    auto byte = [&](size_t i) { return uint8_t(data[i]); };

    bool fin = byte(0) & 0x80;
    if (byte(0) & 0x70)
        return Fail(CloseStatusCode::ProtocolError,
                    "The peer set reserved bits of a frame, though no extension was agreed");
    uint8_t opcodeValue = byte(0) & 0x0F;
    auto opcode = static_cast<Opcode>(opcodeValue);
    switch (opcode) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
        break;
    default:
        return Fail(CloseStatusCode::ProtocolError,
                    "The peer sent a frame of unknown type (opcode " + std::to_string(opcodeValue) + ")");
    }

    bool masked = byte(1) & 0x80;
    uint64_t length = byte(1) & 0x7F;
    size_t header = 2;
    if (length == 126) {
        header += 2;
        if (data.size() < header)
            return Status::NeedMore;
        // The length is big-endian: bytes 0x01 0x2C give 1 << 8 | 44 = 300.
        length = uint64_t(byte(2)) << 8 | byte(3);
    } else if (length == 127) {
        header += 8;
        if (data.size() < header)
            return Status::NeedMore;
        length = 0;
        for (size_t i = 0; i < 8; ++i)
            length = length << 8 | byte(2 + i);
        if (length >> 63)
            return Fail(CloseStatusCode::ProtocolError, "The peer sent a frame length with its top bit set");
    }

    if (IsControl(opcode) && (!fin || length > 125))
        return Fail(CloseStatusCode::ProtocolError,
                    "The peer sent a control frame that is fragmented or longer than 125 bytes");
    if (m_masking == Masking::Required && !masked)
        return Fail(CloseStatusCode::ProtocolError,
                    "The client sent an unmasked frame; clients must mask every frame");
    if (m_masking == Masking::Forbidden && masked)
        return Fail(CloseStatusCode::ProtocolError,
                    "The server sent a masked frame; servers must not mask frames");
    // Checked before waiting for the payload, so an oversized frame fails on its header alone
    // instead of filling the buffer first.
    if (length > m_maxPayloadBytes)
        return Fail(CloseStatusCode::MessageTooBig, "The peer sent a frame of " + std::to_string(length) +
                                                        " bytes; at most " +
                                                        std::to_string(m_maxPayloadBytes) + " are accepted");

    MaskKey key{};
    if (masked) {
        if (data.size() < header + 4)
            return Status::NeedMore;
        for (size_t i = 0; i < 4; ++i)
            key[i] = byte(header + i);
        header += 4;
    }
    // The checks above ensure data holds at least header bytes, so this subtraction cannot wrap
    // below zero.
    if (data.size() - header < length)
        return Status::NeedMore;

    frame.fin = fin;
    frame.opcode = opcode;
    frame.payload.assign(data.substr(header, length));
    // The key repeats every four bytes: payload byte 5 is XORed with key[5 & 3], which is key[1].
    if (masked)
        for (size_t i = 0; i < frame.payload.size(); ++i)
            frame.payload[i] = char(uint8_t(frame.payload[i]) ^ key[i & 3]);
    // The frame counts as read only here; its bytes stay in m_buffer until a later Append drops
    // them.
    m_offset += header + length;
    return Status::Frame;
}

} // namespace websocket
