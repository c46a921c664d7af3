#pragma once

// The part of a file that a Range header asks for. Only one "bytes=" range is understood; anything
// else (several ranges, other units, a malformed header) asks for the whole file, as HTTP allows.

#include <cstdint>
#include <string>
#include <string_view>

namespace serve {

struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };

    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t length = 0;

    static ByteRange Parse(std::string_view header, uint64_t fileSize);

    // "bytes FIRST-LAST/SIZE" for a part, "bytes */SIZE" when unsatisfiable.
    std::string ContentRange(uint64_t fileSize) const;
};

} // namespace serve
