#pragma once

// The files below a root folder, as request targets name them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace serve {

class StaticFiles {
public:
    explicit StaticFiles(std::filesystem::path root);

    // The path of a request target ("/a/b.txt?x"): the query dropped, each segment percent-decoded.
    // Nothing when the target is no origin-form path, has a broken escape, or hides a separator or
    // a NUL byte in an escape ("%2f", "%5c", "%00"), which would let a segment reach past its place.
    static std::optional<std::string> DecodePath(std::string_view target);

    // The regular file a request target names, or nothing when there is none or the target would
    // leave the root: a ".." segment (also as "%2e%2e"), a backslash, a link pointing outside.
    std::optional<std::filesystem::path> Resolve(std::string_view target) const;

    static std::string ContentTypeFor(const std::filesystem::path& file);

private:
    std::filesystem::path m_root;
};

} // namespace serve
