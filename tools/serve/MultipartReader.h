#pragma once

// Splits a multipart/form-data request body into its parts.

#include "tools/serve/HttpMessage.h"

#include <optional>
#include <string>
#include <vector>

namespace serve {

struct MultipartPart {
    std::string name;      // the form field's name
    std::string fileName;  // empty for plain fields
    std::string contentType;
    std::string data;
};

class MultipartReader {
public:
    // The parts of the body, or nothing when the request is not multipart/form-data or the body is
    // malformed (missing boundary, unterminated part).
    static std::optional<std::vector<MultipartPart>> Parse(const Request& request);
    static std::optional<std::vector<MultipartPart>> Parse(std::string_view contentType, std::string_view body);
};

} // namespace serve
