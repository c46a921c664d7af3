#pragma once

#include "websocket/protocol/CloseStatus.h"
#include "websocket/protocol/Frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace websocket {

// Cuts received bytes into frames and checks each frame's header. Once it fails it stays failed:
// the connection cannot be read any further.
class FrameReader {
public:
    // A server reads masked frames only, a client unmasked ones only.
    enum class Masking { Required, Forbidden };
    enum class Status { Frame, NeedMore, Failed };

    FrameReader(Masking masking, uint64_t maxPayloadBytes);

    void Append(std::string_view bytes);
    Status Next(Frame& frame);
    const ProtocolError& Error() const { return *m_error; }

private:
    Status Fail(CloseStatusCode code, std::string message);

    Masking m_masking;
    uint64_t m_maxPayloadBytes;
    std::string m_buffer;
    size_t m_offset = 0;
    std::optional<ProtocolError> m_error;
};

} // namespace websocket
