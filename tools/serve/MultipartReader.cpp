/*
 * Cuts a multipart/form-data body into parts by searching for its boundary, entirely in memory.
 * The overload for a request fetches the content type and hands over to the other one, which takes
 * the boundary from it, walks from delimiter to delimiter and copies out the headers and data of
 * each part. The body has to reach its closing delimiter: when it is cut short, the complete parts
 * before the break are dropped too.
 */
#include "tools/serve/MultipartReader.h"

namespace serve {

namespace {

// The value of `key=` in a header value such as `form-data; name="file"; filename="a.log"`.
std::string Parameter(std::string_view header, std::string_view key) {
    size_t at = 0;
    while ((at = header.find(key, at)) != std::string_view::npos) {
        // A match has to begin a word, so a search for "name" does not stop inside "filename".
        bool startsWord = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
        size_t valueStart = at + key.size();
        if (!startsWord || valueStart >= header.size() || header[valueStart] != '=') {
            at = valueStart;
            continue;
        }
        ++valueStart;
        if (valueStart < header.size() && header[valueStart] == '"') {
            // Without a closing quote, the rest of the header is taken as the value.
            size_t end = header.find('"', valueStart + 1);
            return std::string(header.substr(valueStart + 1, end == std::string_view::npos ? header.npos
                                                                                             : end - valueStart - 1));
        }
        size_t end = header.find(';', valueStart);
        std::string_view value = header.substr(valueStart, end == std::string_view::npos ? header.npos : end - valueStart);
        while (!value.empty() && value.back() == ' ')
            value.remove_suffix(1);
        return std::string(value);
    }
    return {};
}

} // namespace

std::optional<std::vector<MultipartPart>> MultipartReader::Parse(const Request& request) {
    return Parse(request.HeaderValue("Content-Type"), request.body);
}

std::optional<std::vector<MultipartPart>> MultipartReader::Parse(std::string_view contentType, std::string_view body) {
    if (contentType.substr(0, 19) != "multipart/form-data")
        return std::nullopt;
    std::string boundary = Parameter(contentType, "boundary");
    if (boundary.empty())
        return std::nullopt;
    std::string delimiter = "--" + boundary;

    std::vector<MultipartPart> parts;
    // Text in front of the first delimiter is skipped.
    size_t at = body.find(delimiter);
    if (at == std::string_view::npos)
        return std::nullopt;
    for (;;) {
        at += delimiter.size();
        // Two dashes behind a delimiter end the body, while a line break starts another part.
        if (body.substr(at, 2) == "--")
            return parts;
        if (body.substr(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
        size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos)
            return std::nullopt;
        MultipartPart part;
        // Keeps the CRLF of the last header line, so the search in the loop finds an end for each
        // line.
        std::string_view head = body.substr(at, headEnd - at + 2);
        for (size_t lineStart = 0; lineStart < head.size();) {
            size_t lineEnd = head.find("\r\n", lineStart);
            std::string_view line = head.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 2;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            if (EqualsIgnoreCase(name, "Content-Disposition")) {
                part.name = Parameter(value, "name");
                part.fileName = Parameter(value, "filename");
            } else if (EqualsIgnoreCase(name, "Content-Type")) {
                part.contentType = std::string(value);
            }
        }
        size_t dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so "abc\r\n--b" gives the
        // data "abc".
        size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string_view::npos)
            return std::nullopt;
        part.data = std::string(body.substr(dataStart, next - dataStart));
        parts.push_back(std::move(part));
        // Steps over that line break and puts `at` on the dashes, where the top of the loop
        // expects it.
        at = next + 2;
    }
}

} // namespace serve
