/*
 * Turns a Range header and a file size into an offset and length, and formats the matching
 * Content-Range value.
 */
#include "tools/serve/ByteRange.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace serve {

namespace {

std::optional<uint64_t> ParseNumber(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so "12x" is caught by comparing
    // the end; a value beyond 64 bits is caught by the error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ByteRange ByteRange::Parse(std::string_view header, uint64_t fileSize) {
    constexpr std::string_view prefix = "bytes=";
    if (header.substr(0, prefix.size()) != prefix)
        return {};
    std::string_view spec = header.substr(prefix.size());
    size_t dash = spec.find('-');
    if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos)
        return {};
    std::string_view firstText = spec.substr(0, dash);
    std::string_view lastText = spec.substr(dash + 1);
    // "bytes=-500" asks for the last 500 bytes: with a size of 2000 that is offset 1500, length
    // 500. A suffix longer than the file is cut to the whole of it.
    if (firstText.empty()) {
        auto suffix = ParseNumber(lastText);
        if (!suffix)
            return {};
        if (*suffix == 0 || fileSize == 0)
            return {Kind::Unsatisfiable};
        uint64_t length = std::min(*suffix, fileSize);
        return {Kind::Part, fileSize - length, length};
    }
    auto first = ParseNumber(firstText);
    auto last = lastText.empty() ? std::optional<uint64_t>(UINT64_MAX) : ParseNumber(lastText);
    if (!first || !last || *last < *first)
        return {};
    if (*first >= fileSize)
        return {Kind::Unsatisfiable};
    // With a size of 1000, "bytes=900-2000" ends at 999 and has length 100; an open end is cut the
    // same way. The check above rules out size 0, so the subtraction cannot wrap.
    return {Kind::Part, *first, std::min(*last, fileSize - 1) - *first + 1};
}

std::string ByteRange::ContentRange(uint64_t fileSize) const {
    if (kind != Kind::Part)
        return "bytes */" + std::to_string(fileSize);
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
           std::to_string(fileSize);
}

} // namespace serve
