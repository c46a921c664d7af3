/*
 * Collects the sections of a form in the order they are added, files and plain fields alike, for
 * WebTransfer::Configure to turn into the parts of a POST body.
 */
#include "engine/net/MultipartForm.h"

#include <stdexcept>

namespace engine {

void MultipartForm::AddFile(std::string fieldName, std::vector<uint8_t> data, std::string fileName,
                            std::string contentType) {
    if (data.empty())
        throw std::invalid_argument("MultipartForm::AddFile: the file section '" + fieldName +
                                    "' has no data; a file to upload must not be empty");
    m_sections.push_back({std::move(fieldName), std::move(data), fileName.empty() ? "file.dat" : std::move(fileName),
                          contentType.empty() ? "application/octet-stream" : std::move(contentType)});
}

void MultipartForm::AddField(std::string name, std::string value) {
    // The text is stored byte for byte, and an empty value is accepted, unlike an empty file.
    m_sections.push_back({std::move(name), std::vector<uint8_t>(value.begin(), value.end()), {}, {}});
}

} // namespace engine
