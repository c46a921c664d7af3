#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace engine::ui {

// A UI document that cannot be read. The message starts with the file and, when the fault is in
// its text, the line: "UI/Launcher.uxml:12: ...".
class UiDocumentException : public std::runtime_error {
public:
    UiDocumentException(const std::filesystem::path& file, int line, const std::string& description)
        : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " +
                             description),
          m_file(file), m_line(line) {}

    const std::filesystem::path& File() const { return m_file; }
    // 0 when the file itself could not be read.
    int Line() const { return m_line; }

private:
    std::filesystem::path m_file;
    int m_line;
};

} // namespace engine::ui
