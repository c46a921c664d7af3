#pragma once

#include <string>
#include <string_view>

namespace runtime {

// File-name helpers of the class library.
class Path {
public:
    // The name with its extension replaced: the part from the last dot of the file name on is cut
    // (nothing when it has no dot; dots of folder parts do not count), then a dot unless the new
    // extension starts with one, then the new extension. ("HotUpdate.so", ".debug") -> "HotUpdate.debug"
    static std::string ChangeExtension(std::string_view path, std::string_view extension);
};

} // namespace runtime
