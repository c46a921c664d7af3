#pragma once

#include <string>
#include <string_view>

namespace engine {

// Text from outside (a file, a server, the command line) as it is put into an error message: a
// NUL would cut the message short wherever it is read as a C string, and other control characters
// would garble the line. They are written as \0, \t, \n, \r or \xNN, and a backslash as \\, so the
// escaped form reads back unambiguously. Everything else, UTF-8 included, stays as it is.
std::string EscapeControlCharacters(std::string_view text);

} // namespace engine
