#pragma once

// The request and the answer of one exchange with the tests' HTTP peers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct Header {
    std::string name;
    std::string value;
};

struct RecordedRequest {
    std::string method;
    std::string target; // as sent
    std::string path;   // percent-decoded, without the query (also for a proxy's absolute target)
    std::string query;  // as sent, without the '?'
    std::string version;
    std::vector<Header> headers;
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;
    uint64_t connectionId = 0;

    // The first header of that name (case-insensitive); empty when absent.
    std::string HeaderValue(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    // The body is either `body` or, when `file` is set, the bytes [fileOffset, fileOffset + fileLength)
    // of that file, read in pieces while sending.
    std::string body;
    std::filesystem::path file;
    uint64_t fileOffset = 0;
    uint64_t fileLength = 0;

    static Response Text(int status, std::string text, std::string contentType = "text/plain; charset=utf-8");
    // The file, or the part a Range header asks for: 200, 206, or 416 when the range lies outside.
    static Response File(const RecordedRequest& request, const std::filesystem::path& file);

    void SetHeader(std::string name, std::string value);
    uint64_t BodyLength() const;
    // Hands the body to `sink` in pieces; stops early when the sink returns false. False when the
    // file could not be read or the sink stopped.
    bool ForEachChunk(const std::function<bool(std::string_view)>& sink) const;
};

// One section of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string data;
};

// The sections of a request's multipart/form-data body, or nothing when it is none or is malformed.
std::optional<std::vector<FormPart>> FormParts(const RecordedRequest& request);
std::optional<std::vector<FormPart>> FormParts(std::string_view contentType, std::string_view body);

} // namespace testing_support
