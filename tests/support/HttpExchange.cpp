/*
 * Builds the answers a test peer sends and reads the requests it records. Text and File make a
 * Response whose bytes lie in memory or in a file; BodyLength and ForEachChunk hide that
 * difference from the sender, so the length and the bytes must come from the same fields. A Range
 * header is settled in File, before sending. FormParts goes the other way and turns a recorded
 * body into its multipart sections.
 */
#include "tests/support/HttpExchange.h"

#include "tools/serve/ByteRange.h"
#include "tools/serve/MultipartParser.h"
#include "tools/serve/StaticFiles.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <fstream>

namespace testing_support {

// An absent header and one with an empty value give the same result here; HasHeader tells them
// apart.
std::string RecordedRequest::HeaderValue(std::string_view name) const {
    for (auto& header : headers)
        if (boost::beast::iequals(header.name, name))
            return header.value;
    return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& header) { return boost::beast::iequals(header.name, name); });
}

Response Response::Text(int status, std::string text, std::string contentType) {
    Response response;
    response.status = status;
    response.body = std::move(text);
    response.SetHeader("Content-Type", std::move(contentType));
    return response;
}

Response Response::File(const RecordedRequest& request, const std::filesystem::path& file) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(file, error);
    // A missing path and one that is no regular file, such as a folder, both end as 404.
    if (error || !std::filesystem::is_regular_file(file, error))
        return Text(404, "Not found: " + request.path + "\n");
    serve::ByteRange range = serve::ByteRange::Parse(request.HeaderValue("Range"), size);
    if (range.kind == serve::ByteRange::Kind::Unsatisfiable) {
        Response refusal = Text(416, "Range outside of the file (" + std::to_string(size) + " bytes)\n");
        refusal.SetHeader("Content-Range", range.ContentRange(size));
        return refusal;
    }
    Response response;
    response.file = file;
    response.SetHeader("Content-Type", serve::StaticFiles::ContentTypeFor(file));
    response.SetHeader("Accept-Ranges", "bytes");
    response.fileLength = size;
    // A part with first 100 and length 50 is sent as 206 with the bytes 100 to 149. Without a
    // part, the offset stays 0 and the length is the whole size.
    if (range.kind == serve::ByteRange::Kind::Part) {
        response.status = 206;
        response.fileOffset = range.first;
        response.fileLength = range.length;
        response.SetHeader("Content-Range", range.ContentRange(size));
    }
    return response;
}

// Replaces the value of the first header whose name matches in any case, keeping that entry's
// place and spelling; otherwise appends.
void Response::SetHeader(std::string name, std::string value) {
    for (auto& header : headers) {
        if (boost::beast::iequals(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

uint64_t Response::BodyLength() const {
    return file.empty() ? body.size() : fileLength;
}

// A body of 150000 bytes reaches the sink as 65536, 65536 and 18928 bytes. An empty body never
// calls it and counts as success.
bool Response::ForEachChunk(const std::function<bool(std::string_view)>& sink) const {
    constexpr size_t chunkSize = 64 * 1024;
    if (file.empty()) {
        for (size_t offset = 0; offset < body.size(); offset += chunkSize)
            if (!sink(std::string_view(body).substr(offset, chunkSize)))
                return false;
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(fileOffset)))
        return false;
    std::string buffer(chunkSize, '\0');
    for (uint64_t remaining = fileLength; remaining > 0;) {
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(remaining, chunkSize)));
        size_t got = static_cast<size_t>(in.gcount());
        // Nothing read while bytes remain means that the file is now shorter than fileLength, so
        // the promised length cannot be met.
        if (got == 0 || !sink(std::string_view(buffer.data(), got)))
            return false;
        remaining -= got;
    }
    return true;
}

std::optional<std::vector<FormPart>> FormParts(const RecordedRequest& request) {
    return FormParts(request.HeaderValue("Content-Type"), request.body);
}

std::optional<std::vector<FormPart>> FormParts(std::string_view contentType, std::string_view body) {
    auto boundary = serve::MultipartParser::Boundary(contentType);
    if (!boundary)
        return std::nullopt;
    std::vector<FormPart> parts;
    serve::MultipartParser parser(
        *boundary,
        [&](const serve::MultipartParser::PartHead& head) {
            parts.push_back({head.name, head.fileName, head.contentType, {}});
            return true;
        },
        [&](std::string_view data) {
            // Data belongs to the section begun last, so a head must have been reported before it.
            parts.back().data.append(data);
            return true;
        });
    // The whole body goes in at once. With any status but Done, the sections gathered so far are
    // dropped.
    if (parser.Feed(body) != serve::MultipartParser::Status::Done)
        return std::nullopt;
    return parts;
}

} // namespace testing_support
