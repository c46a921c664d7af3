#pragma once

// Reads a multipart/form-data body piece by piece as it arrives, so that a large file section is
// handed on in pieces and never held whole. Memory stays at one piece plus the boundary.
//
// Feed gives each part's head to OnPart, then its data to OnData in pieces (possibly empty ones
// never), in order. Either handler may return false to refuse the form: parsing stops there.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace serve {

class MultipartParser {
public:
    struct PartHead {
        std::string name;     // the form field's name
        std::string fileName; // empty for a plain field
        std::string contentType;
    };

    enum class Status { Reading, Done, Malformed, Refused };

    // The boundary of a "multipart/form-data; boundary=..." content type, or nothing.
    static std::optional<std::string> Boundary(std::string_view contentType);

    MultipartParser(std::string_view boundary, std::function<bool(const PartHead&)> onPart,
                    std::function<bool(std::string_view)> onData);

    // Takes the next bytes of the body; returns the status after them. Bytes after the closing
    // delimiter are ignored.
    Status Feed(std::string_view bytes);
    Status Current() const { return m_status; }

private:
    enum class Step { Preamble, AfterDelimiter, PartHead, PartData };

    bool ParseHead(std::string_view head);

    std::string m_delimiter; // CRLF "--" boundary; the first one of the body comes without CRLF
    std::function<bool(const PartHead&)> m_onPart;
    std::function<bool(std::string_view)> m_onData;
    std::string m_pending;
    Step m_step = Step::Preamble;
    Status m_status = Status::Reading;
};

} // namespace serve
