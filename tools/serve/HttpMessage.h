#pragma once

// The request and response of one HTTP/1.1 exchange as the server sees them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // percent-decoded, without the query
    std::string query;  // as sent, without the '?'
    std::string version;
    std::vector<Header> headers;
    std::string body;
    std::chrono::steady_clock::time_point receivedAt;
    uint64_t connectionId = 0;

    // The first header of that name (case-insensitive); empty when absent.
    std::string HeaderValue(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    bool WantsKeepAlive() const;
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
    static Response File(const Request& request, const std::filesystem::path& file);

    void SetHeader(std::string name, std::string value);
    uint64_t BodyLength() const;
    // Hands the body to `sink` in pieces; stops early when the sink returns false. False when the
    // file could not be read or the sink stopped.
    bool ForEachChunk(const std::function<bool(std::string_view)>& sink) const;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string_view StatusText(int status);
std::string ContentTypeFor(const std::filesystem::path& file);
std::string PercentDecode(std::string_view text);

} // namespace serve
