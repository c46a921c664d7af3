/*
 * Maps a request target to a file below the root and a file to its content type. Resolve decodes
 * the target with DecodePath, joins it to the root and checks where the result really lies.
 * Refusals and file system errors in Resolve both come back as an empty optional, so a caller
 * cannot tell them apart.
 */
#include "tools/serve/StaticFiles.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace serve {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

StaticFiles::StaticFiles(std::filesystem::path root) {
    std::error_code error;
    // Links in the root are resolved once here, because Resolve compares it with file paths whose
    // links are resolved too.
    m_root = std::filesystem::weakly_canonical(std::filesystem::absolute(root), error);
    if (error)
        m_root = std::move(root);
}

std::optional<std::string> StaticFiles::DecodePath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    std::string path;
    path.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            path.push_back(target[i]);
            continue;
        }
        // Both digits must lie inside the target, so a "%4" at its end is a broken escape. For
        // "%41" the digits give 4 * 16 + 1 = 65, the letter A.
        int high = i + 2 < target.size() ? HexValue(target[i + 1]) : -1;
        int low = i + 2 < target.size() ? HexValue(target[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '/' || decoded == '\\' || decoded == '\0')
            return std::nullopt;
        path.push_back(decoded);
        i += 2;
    }
    return path;
}

std::optional<std::filesystem::path> StaticFiles::Resolve(std::string_view target) const {
    auto path = DecodePath(target);
    // DecodePath rejects only escaped backslashes; one written plainly is caught here.
    if (!path || path->find('\\') != std::string::npos)
        return std::nullopt;
    // The leading slash must go: joining an absolute path to m_root would replace the root instead
    // of extending it.
    std::filesystem::path relative(path->substr(1));
    if (std::any_of(relative.begin(), relative.end(), [](const auto& segment) { return segment == ".."; }))
        return std::nullopt;
    std::error_code error;
    std::filesystem::path file = std::filesystem::weakly_canonical(m_root / relative, error);
    if (error)
        return std::nullopt;
    // A link inside the root may point anywhere; only what ends up below the root is served.
    auto [rootEnd, fileIt] = std::mismatch(m_root.begin(), m_root.end(), file.begin(), file.end());
    // The comparison goes by path components, so with root /srv/www a file in /srv/www2 does not
    // count as inside. Folders fail the regular file test.
    if (rootEnd != m_root.end() || !std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::string StaticFiles::ContentTypeFor(const std::filesystem::path& file) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".svg", "image/svg+xml"},
    };
    std::string extension = file.extension().string();
    // Lower-cased so that ".TXT" finds the entry for ".txt".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (auto& [suffix, type] : types)
        if (extension == suffix)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace serve
