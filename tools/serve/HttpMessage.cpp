/*
 * Builds HTTP responses from text or files and supplies the header, range, media type and
 * percent-decoding helpers they rest on. For a file, Response::File measures the size, lets
 * ParseRange interpret the Range header, and records only a path, an offset and a length. The
 * bytes are read later, when ForEachChunk passes them to a sink. BodyLength and ForEachChunk both
 * take a non-empty file path as the sign that the body comes from disk, so the two stay in step.
 */
#include "tools/serve/HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <optional>

namespace serve {

// The size test must come first: std::equal reads as many characters from b as a holds and would
// run past a shorter b.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Request::HeaderValue(std::string_view name) const {
    for (auto& header : headers)
        if (EqualsIgnoreCase(header.name, name))
            return header.value;
    return {};
}

// Tells a header sent with an empty value from an absent one, which HeaderValue cannot.
bool Request::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& header) { return EqualsIgnoreCase(header.name, name); });
}

// HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open unless it sends
// "close". A missing header reads as empty and so gives the default.
bool Request::WantsKeepAlive() const {
    std::string connection = HeaderValue("Connection");
    if (version == "HTTP/1.0")
        return EqualsIgnoreCase(connection, "keep-alive");
    return !EqualsIgnoreCase(connection, "close");
}

Response Response::Text(int status, std::string text, std::string contentType) {
    Response response;
    response.status = status;
    response.body = std::move(text);
    response.SetHeader("Content-Type", std::move(contentType));
    return response;
}

namespace {

// Accepts only a text made wholly of decimal digits that fits 64 bits. Signs, spaces, trailing
// characters as in "12x", empty text and overflow give nullopt.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Both ends are inclusive, as in the Range header, so 0 to 99 is 100 bytes.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// File answers these with the whole file, a 206 part and a 416 error, in that order.
enum class RangeKind { None, Satisfiable, Unsatisfiable };

// One "bytes=" range. Anything this server does not understand (several ranges, other units) is
// ignored and the whole file is sent, as HTTP allows.
RangeKind ParseRange(const std::string& header, uint64_t size, ByteRange& range) {
    constexpr std::string_view prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return RangeKind::None;
    std::string_view spec = std::string_view(header).substr(prefix.size());
    if (spec.find(',') != std::string_view::npos)
        return RangeKind::None;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return RangeKind::None;
    std::string_view firstText = spec.substr(0, dash);
    std::string_view lastText = spec.substr(dash + 1);
    // No first number means the last N bytes: "bytes=-500" on a 2000-byte file gives 1500 to 1999.
    // A suffix longer than the file is cut to the whole file.
    if (firstText.empty()) {
        auto suffix = ParseNumber(lastText);
        if (!suffix)
            return RangeKind::None;
        // An empty file must leave here, since size - 1 below would wrap around.
        if (*suffix == 0 || size == 0)
            return RangeKind::Unsatisfiable;
        range.first = size - std::min(*suffix, size);
        range.last = size - 1;
        return RangeKind::Satisfiable;
    }
    auto first = ParseNumber(firstText);
    if (!first)
        return RangeKind::None;
    // An open end such as "bytes=100-" starts as the largest number and is cut to the last byte of
    // the file below.
    std::optional<uint64_t> last = lastText.empty() ? std::optional<uint64_t>(UINT64_MAX) : ParseNumber(lastText);
    if (!last || *last < *first)
        return RangeKind::None;
    // Also catches every start on an empty file, which keeps size - 1 below from wrapping.
    if (*first >= size)
        return RangeKind::Unsatisfiable;
    range.first = *first;
    range.last = std::min(*last, size - 1);
    return RangeKind::Satisfiable;
}

} // namespace

Response Response::File(const Request& request, const std::filesystem::path& file) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(file, error);
    // Folders and other non-regular files get the same 404 as missing ones.
    if (error || !std::filesystem::is_regular_file(file, error))
        return Text(404, "Not found: " + request.path + "\n");

    Response response;
    response.file = file;
    response.SetHeader("Content-Type", ContentTypeFor(file));
    response.SetHeader("Accept-Ranges", "bytes");
    ByteRange range;
    switch (ParseRange(request.HeaderValue("Range"), size, range)) {
    case RangeKind::None:
        response.fileLength = size;
        break;
    case RangeKind::Satisfiable:
        response.status = 206;
        response.fileOffset = range.first;
        // Adds one because both ends count: 1500 to 1999 is 500 bytes.
        response.fileLength = range.last - range.first + 1;
        response.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + "/" + std::to_string(size));
        break;
    case RangeKind::Unsatisfiable:
        // Replaces the whole response, so the file path set above is gone and the body is this
        // text. The headers set so far go with it.
        response = Text(416, "Range outside of the file (" + std::to_string(size) + " bytes)\n");
        response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
        break;
    }
    return response;
}

// Replaces the first header of that name in place, keeping its original spelling, and appends only
// when there is none.
void Response::SetHeader(std::string name, std::string value) {
    for (auto& header : headers) {
        if (EqualsIgnoreCase(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

uint64_t Response::BodyLength() const { return file.empty() ? body.size() : fileLength; }

bool Response::ForEachChunk(const std::function<bool(std::string_view)>& sink) const {
    constexpr size_t chunkSize = 64 * 1024;
    if (file.empty()) {
        // An empty body never calls the sink and still counts as success.
        for (size_t offset = 0; offset < body.size(); offset += chunkSize)
            if (!sink(std::string_view(body).substr(offset, chunkSize)))
                return false;
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    // Seeking fails on a stream that did not open, so this one test covers both errors.
    if (!in.seekg(static_cast<std::streamoff>(fileOffset)))
        return false;
    std::string buffer(chunkSize, '\0');
    uint64_t remaining = fileLength;
    while (remaining > 0) {
        // Limits the last read to what is left: 150000 bytes go out as 65536, 65536 and 18928.
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunkSize));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        size_t got = static_cast<size_t>(in.gcount());
        // The file may have become shorter since its size was taken. Without this exit the loop
        // would never end, as remaining would stop falling.
        if (got == 0)
            return false;
        if (!sink(std::string_view(buffer.data(), got)))
            return false;
        remaining -= got;
    }
    return true;
}

std::string_view StatusText(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Looks at the last extension only and ignores its case, so "data.JSON" is application/json.
// Unknown or missing extensions are sent as plain bytes.
std::string ContentTypeFor(const std::filesystem::path& file) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"}, {".json", "application/json"},
        {".xml", "application/xml"},           {".css", "text/css"},
        {".js", "text/javascript"},            {".png", "image/png"},
        {".jpg", "image/jpeg"},                {".svg", "image/svg+xml"},
    };
    std::string extension = file.extension().string();
    for (auto& [suffix, type] : types)
        if (EqualsIgnoreCase(extension, suffix))
            return std::string(type);
    return "application/octet-stream";
}

// Decodes in one pass, so "%41" becomes "A" (4 * 16 + 1 = 65) and "%2541" becomes "%41". Malformed
// escapes are copied unchanged, and "+" is not turned into a space.
std::string PercentDecode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" among the last two characters is kept as
        // it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex(text[i + 1]);
            int low = hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop's own step passes the "%".
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

} // namespace serve
