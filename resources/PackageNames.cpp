/*
 * Builds the file names a package uses on the server, checks names and version texts, and
 * percent-encodes paths for URLs. The functions keep no state. The builders and UrlPath do not
 * check what they are given, so a caller runs the matching check first, as ResourcePackage does
 * with a version before it builds manifest addresses. A check stops at the first broken rule and
 * returns its text.
 */
#include "resources/PackageNames.h"

namespace resources {

namespace {

constexpr size_t MaxNameLength = 1024;
constexpr size_t MaxSegmentLength = 255;

// Shared by package names and version texts; `what` starts the error text. '/' is not in the
// allowed set, so a name that passes stays one path segment.
engine::Result<void> CheckPlainName(std::string_view name, const char* what) {
    if (name.empty())
        return engine::Error{std::string(what) + " is empty"};
    if (name.size() > 128)
        return engine::Error{std::string(what) + " is longer than 128 characters"};
    // Both consist of allowed characters, so the loop below would let them through, yet in a path
    // they mean the folder itself or its parent.
    if (name == "." || name == "..")
        return engine::Error{std::string(what) + " may not be '.' or '..'"};
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '+';
        if (!allowed)
            return engine::Error{std::string(what) + " may hold only letters, digits, '.', '_', '-' and '+'"};
    }
    return {};
}

} // namespace

std::string PackageNames::VersionFile(const std::string& package) { return "PackageManifest_" + package + ".version"; }

std::string PackageNames::ManifestFile(const std::string& package, const std::string& version) {
    return "PackageManifest_" + package + "_" + version + ".json";
}

std::string PackageNames::ManifestHashFile(const std::string& package, const std::string& version) {
    return "PackageManifest_" + package + "_" + version + ".hash";
}

engine::Result<void> PackageNames::CheckPackageName(std::string_view name) {
    return CheckPlainName(name, "the package name");
}

engine::Result<void> PackageNames::CheckVersion(std::string_view version) {
    return CheckPlainName(version, "the version text");
}

engine::Result<void> PackageNames::CheckFileName(std::string_view name) {
    if (name.empty())
        return engine::Error{"the name is empty"};
    if (name.size() > MaxNameLength)
        return engine::Error{"the name is longer than 1024 characters"};
    // Read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fall under the 0x20
    // test.
    for (unsigned char c : name) {
        if (c == 0)
            return engine::Error{"the name holds a NUL character"};
        if (c < 0x20 || c == 0x7f)
            return engine::Error{"the name holds a control character"};
        if (c == '\\')
            return engine::Error{"the name holds a backslash; only '/' separates folders"};
        if (c == ':')
            return engine::Error{"the name holds a ':' (drive or stream separator)"};
    }
    if (name.front() == '/')
        return engine::Error{"the name is an absolute path"};
    size_t start = 0;
    // The test is <= so that a trailing '/' is caught: for "a/" the second round starts at 2, the
    // size, and finds an empty segment. For "a/b" the rounds start at 0 and 2, then start becomes
    // 4, past the size of 3.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view segment = name.substr(start, end - start);
        if (segment.empty())
            return engine::Error{"the name has an empty path segment"};
        if (segment == "." || segment == "..")
            return engine::Error{"the name has a '" + std::string(segment) +
                                 "' segment and would leave the cache folder"};
        if (segment.size() > MaxSegmentLength)
            return engine::Error{"a path segment of the name is longer than 255 characters"};
        start = end + 1;
    }
    return {};
}

std::string PackageNames::UrlPath(std::string_view name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(name.size());
    for (unsigned char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            encoded += char(c);
        } else {
            // Two hex digits, high half first: a space (0x20) becomes %20, and the '+' a version
            // may hold (0x2B) becomes %2B.
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0xf];
        }
    }
    return encoded;
}

} // namespace resources
