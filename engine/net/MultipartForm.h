#pragma once

// The sections of a multipart/form-data POST body.

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class MultipartForm {
public:
    struct Section {
        std::string name;
        std::vector<uint8_t> data;
        std::string fileName;    // empty for a plain field
        std::string contentType; // empty for a plain field
    };

    // A file section. Throws std::invalid_argument when `data` is empty. An empty file name becomes
    // "file.dat" and an empty content type "application/octet-stream".
    void AddFile(std::string fieldName, std::vector<uint8_t> data, std::string fileName = {},
                 std::string contentType = {});
    void AddField(std::string name, std::string value);

    const std::vector<Section>& Sections() const { return m_sections; }

private:
    std::vector<Section> m_sections;
};

} // namespace engine
