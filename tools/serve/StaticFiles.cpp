/*
 * Maps request paths to regular files below a fixed root and answers with them. The root is
 * resolved once at construction; Resolve brings each requested path into the same form and
 * compares the two, and Answer turns an empty result into a 404.
 */
#include "tools/serve/StaticFiles.h"

#include <algorithm>

namespace serve {

StaticFiles::StaticFiles(std::filesystem::path root) {
    std::error_code error;
    m_root = std::filesystem::weakly_canonical(std::filesystem::absolute(root), error);
    if (error)
        m_root = std::move(root);
}

std::optional<std::filesystem::path> StaticFiles::Resolve(const std::string& requestPath) const {
    if (requestPath.empty() || requestPath.front() != '/' || requestPath.find('\0') != std::string::npos)
        return std::nullopt;
    // Inner dots are folded first: "/a/../b" becomes "b" and passes, while "/../b" keeps its ".."
    // and is refused.
    std::filesystem::path relative = std::filesystem::path(requestPath.substr(1)).lexically_normal();
    for (auto& segment : relative)
        if (segment == "..")
            return std::nullopt;
    std::error_code error;
    std::filesystem::path file = std::filesystem::weakly_canonical(m_root / relative, error);
    if (error)
        return std::nullopt;
    // A link inside the root may point anywhere; only what ends up below the root is served.
    auto [rootEnd, fileIt] = std::mismatch(m_root.begin(), m_root.end(), file.begin(), file.end());
    // The comparison goes by whole components, so with the root /srv/a the file /srv/ab/x is
    // refused.
    if (rootEnd != m_root.end())
        return std::nullopt;
    // weakly_canonical accepts paths that do not exist, so missing files are turned away here, as
    // are folders.
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

Response StaticFiles::Answer(const Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        Response response = Response::Text(405, request.method + " is not served here; use GET or HEAD\n");
        response.SetHeader("Allow", "GET, HEAD");
        return response;
    }
    auto file = Resolve(request.path);
    if (!file)
        return Response::Text(404, "Not found: " + request.path + "\n");
    return Response::File(request, *file);
}

} // namespace serve
