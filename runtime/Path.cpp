/*
 * Swaps a file name's extension by plain text work on the path, without touching the file system.
 */
#include "runtime/Path.h"

namespace runtime {

std::string Path::ChangeExtension(std::string_view path, std::string_view extension) {
    auto fileStart = path.find_last_of('/');
    // Without a slash the file name starts at 0; in "a.b/c" it starts at 4, so the dot at 1 is not
    // cut.
    fileStart = fileStart == std::string_view::npos ? 0 : fileStart + 1;
    auto dot = path.rfind('.');
    std::string result(dot != std::string_view::npos && dot >= fileStart ? path.substr(0, dot) : path);
    if (extension.empty() || extension.front() != '.')
        result += '.';
    result += extension;
    return result;
}

} // namespace runtime
