#pragma once

#include "engine/core/Result.h"

#include <string>
#include <string_view>

namespace resources {

// The names of a package's files on the server and in the cache, and the rules that names coming
// from outside (package names, version texts, manifest entries) must follow before they are used
// in a path or a URL. Each check gives why a name is refused as its error.
class PackageNames {
public:
    static std::string VersionFile(const std::string& package);
    static std::string ManifestFile(const std::string& package, const std::string& version);
    static std::string ManifestHashFile(const std::string& package, const std::string& version);

    // Package names and version texts: letters, digits, '.', '_', '-' and '+'; 1 to 128 characters.
    static engine::Result<void> CheckPackageName(std::string_view name);
    static engine::Result<void> CheckVersion(std::string_view version);
    // A manifest file name: a relative path below the package, segments separated by '/'. No
    // '.' or '..' segment, no empty segment, no absolute path, no backslash, no ':', no control
    // character or NUL.
    static engine::Result<void> CheckFileName(std::string_view name);

    // Every path segment percent-encoded for use in a URL; '/' is kept.
    static std::string UrlPath(std::string_view name);
};

} // namespace resources
