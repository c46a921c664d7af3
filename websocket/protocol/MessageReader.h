#pragma once

#include "websocket/protocol/FrameReader.h"

namespace websocket {

// A whole data message (text or binary, fragments joined) or one control frame (close, ping, pong).
struct Message {
    Opcode opcode = Opcode::Text;
    std::string payload;
};

// Reads messages from received bytes: joins fragments, checks that text is UTF-8 and that close
// frames are well formed. Control frames may arrive between the fragments of a message; they are
// given out at once.
class MessageReader {
public:
    enum class Status { Message, NeedMore, Failed };

    MessageReader(FrameReader::Masking masking, uint64_t maxMessageBytes);

    void Append(std::string_view bytes) { m_frames.Append(bytes); }
    Status Next(Message& message);
    const ProtocolError& Error() const { return m_error ? *m_error : m_frames.Error(); }

    // The code and reason of a close payload that Next has given out (so already checked).
    static CloseReason ParseClose(std::string_view payload);

private:
    Status Fail(CloseStatusCode code, std::string message);

    FrameReader m_frames;
    uint64_t m_maxMessageBytes;
    bool m_inMessage = false;
    Message m_partial;
    std::optional<ProtocolError> m_error;
};

} // namespace websocket
