/*
 * Parses the form as a state machine over m_pending, which collects bytes until the current step
 * can use them. Feed loops through the steps, erasing what each one has consumed, and returns when
 * more bytes are needed or the status becomes final. The handlers run inside Feed, and their false
 * return becomes Status::Refused. The free functions above the class code pick apart header values
 * for Boundary and ParseHead.
 */
#include "tools/serve/MultipartParser.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace serve {

namespace {

constexpr size_t MaxPartHeadBytes = 16 * 1024;

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    // The size test comes first because std::equal reads as many characters of text as the prefix
    // has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, which a plain char above 127 may have,
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithIgnoreCase(a, b);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of `key` in a header value such as `form-data; name="log"; filename="a.log"`.
std::optional<std::string> Parameter(std::string_view header, std::string_view key) {
    // Each round starts at the semicolon before a parameter; the text before the first one is the
    // header's main value and is skipped.
    for (size_t at = header.find(';'); at != std::string_view::npos;) {
        std::string_view rest = Trim(header.substr(at + 1));
        size_t equals = rest.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        // The whole name is compared, so looking for "name" does not stop at "filename". Unlike
        // header names, the key must match in case.
        bool wanted = Trim(rest.substr(0, equals)) == key;
        std::string_view value = Trim(rest.substr(equals + 1));
        size_t next;
        if (!value.empty() && value.front() == '"') {
            size_t close = value.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (wanted)
                return std::string(value.substr(1, close - 1));
            // Searching from the closing quote keeps a semicolon inside quotes, as in name="a;b",
            // from ending the value.
            next = value.find(';', close);
        } else {
            next = value.find(';');
            if (wanted)
                return std::string(Trim(value.substr(0, next)));
        }
        // next counts from the start of value and is turned into an offset in header; Trim returns
        // views into the same text, so the pointers can be subtracted. In `form-data; name=log;
        // x=1` value starts at 16 and its semicolon is at 3, giving 19.
        at = next == std::string_view::npos ? next : static_cast<size_t>(value.data() - header.data()) + next;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> MultipartParser::Boundary(std::string_view contentType) {
    if (!StartsWithIgnoreCase(contentType, "multipart/form-data"))
        return std::nullopt;
    auto boundary = Parameter(contentType, "boundary");
    // 70 characters is the longest boundary the MIME standard allows. An empty one would make any
    // line starting with two dashes a delimiter.
    if (!boundary || boundary->empty() || boundary->size() > 70)
        return std::nullopt;
    return boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, std::function<bool(const PartHead&)> onPart,
                                 std::function<bool(std::string_view)> onData)
    : m_delimiter("\r\n--" + std::string(boundary)), m_onPart(std::move(onPart)),
      m_onData(std::move(onData)) {}

MultipartParser::Status MultipartParser::Feed(std::string_view bytes) {
    // A final status sticks: later bytes are dropped and neither handler is called again.
    if (m_status != Status::Reading)
        return m_status;
    m_pending.append(bytes);
    for (;;) {
        switch (m_step) {
        case Step::Preamble: {
            // The body normally starts with the delimiter itself; its CRLF belongs to the preamble.
            std::string_view first = std::string_view(m_delimiter).substr(2);
            size_t at = m_pending.find(first);
            if (at == std::string::npos) {
                // Keeps just enough for a delimiter split between two calls. With boundary "abc"
                // the search is for the 5 bytes "--abc", so the last 4 stay. The min stops the
                // subtraction from wrapping when fewer are pending.
                m_pending.erase(0, m_pending.size() - std::min(m_pending.size(), first.size() - 1));
                return m_status;
            }
            m_pending.erase(0, at + first.size());
            m_step = Step::AfterDelimiter;
            break;
        }
        case Step::AfterDelimiter:
            // The two bytes that tell a closing delimiter from one before another part may arrive
            // in a later piece.
            if (m_pending.size() < 2)
                return m_status;
            if (m_pending.compare(0, 2, "--") == 0) {
                m_pending.clear();
                return m_status = Status::Done;
            }
            if (m_pending.compare(0, 2, "\r\n") != 0)
                return m_status = Status::Malformed;
            m_pending.erase(0, 2);
            m_step = Step::PartHead;
            break;
        case Step::PartHead: {
            size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // Without this limit a head that never ends would make m_pending grow with the
                // body.
                if (m_pending.size() > MaxPartHeadBytes)
                    return m_status = Status::Malformed;
                return m_status;
            }
            // end + 2 leaves the last header line its CRLF, which ParseHead relies on. On failure
            // ParseHead has already set the status returned here.
            if (!ParseHead(std::string_view(m_pending).substr(0, end + 2)))
                return m_status;
            m_pending.erase(0, end + 4);
            m_step = Step::PartData;
            break;
        }
        case Step::PartData: {
            size_t at = m_pending.find(m_delimiter);
            // Without a delimiter, all but a possible start of one can go on.
            size_t safe = at != std::string::npos
                              ? at
                              : m_pending.size() - std::min(m_pending.size(), m_delimiter.size() - 1);
            // With boundary "abc" the delimiter is 7 bytes, so of 100 pending bytes without one,
            // 94 go on and 6 stay. An empty part gives 0 and no call.
            if (safe > 0 && !m_onData(std::string_view(m_pending).substr(0, safe)))
                return m_status = Status::Refused;
            if (at == std::string::npos) {
                m_pending.erase(0, safe);
                return m_status;
            }
            m_pending.erase(0, at + m_delimiter.size());
            m_step = Step::AfterDelimiter;
            break;
        }
        }
    }
}

bool MultipartParser::ParseHead(std::string_view head) {
    PartHead part;
    bool disposition = false;
    while (!head.empty()) {
        // Always found, since the text passed in ends with CRLF and whole lines are cut off its
        // front.
        size_t lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            m_status = Status::Malformed;
            return false;
        }
        std::string_view name = Trim(line.substr(0, colon));
        std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsIgnoreCase(name, "Content-Disposition")) {
            if (!StartsWithIgnoreCase(value, "form-data")) {
                m_status = Status::Malformed;
                return false;
            }
            disposition = true;
            // A missing name or file name becomes an empty string; judging that is left to the
            // part handler.
            part.name = Parameter(value, "name").value_or("");
            part.fileName = Parameter(value, "filename").value_or("");
        } else if (EqualsIgnoreCase(name, "Content-Type")) {
            part.contentType = std::string(value);
        }
    }
    if (!disposition) {
        m_status = Status::Malformed;
        return false;
    }
    // Called only after all header lines are read, so the handler sees the content type whichever
    // order the lines came in.
    if (!m_onPart(part)) {
        m_status = Status::Refused;
        return false;
    }
    return true;
}

} // namespace serve
