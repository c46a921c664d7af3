#pragma once

// Answers GET and HEAD requests with the files below a root folder.

#include "tools/serve/HttpMessage.h"

#include <filesystem>
#include <optional>

namespace serve {

class StaticFiles {
public:
    explicit StaticFiles(std::filesystem::path root);

    // The file, a range of it, 404 when there is none, 405 for other methods.
    Response Answer(const Request& request) const;
    // The file a request path names, or nothing when the path would leave the root (`..`, links
    // pointing outside, NUL bytes) or names no regular file.
    std::optional<std::filesystem::path> Resolve(const std::string& requestPath) const;

    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

} // namespace serve
