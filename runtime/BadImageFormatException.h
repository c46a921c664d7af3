#pragma once

#include <stdexcept>
#include <string>

namespace runtime {

// An assembly image (or its symbol image) that the loader cannot load; the message gives its reason.
class BadImageFormatException : public std::runtime_error {
public:
    explicit BadImageFormatException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace runtime
