/*
 * Stores the single file section of an upload form. Begin checks the content type and creates an
 * Upload, whose Feed passes body bytes to a MultipartParser; the parser calls back TakePart for
 * the head and Write for the data. Data goes to a ".part" file that gets its final name only in
 * Finish, to be called once the whole body has been fed. An Upload destroyed before that removes
 * its partial file.
 */
#include "tools/serve/UploadStore.h"

#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/SharedConstants.h"

#include <ctime>
#include <iostream>

namespace serve {

const char* const UploadStore::FieldName = ServerSettingsPanel::UploadFieldName;
const char* const UploadStore::FileName = SharedConstants::PreviousLogFileName;

UploadStore::UploadStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

std::unique_ptr<UploadStore::Upload> UploadStore::Begin(std::string_view contentType, Answer& refusal) {
    auto boundary = MultipartParser::Boundary(contentType);
    if (!boundary) {
        refusal = {400, "Send the log as multipart/form-data with one file section '" +
                            std::string(FieldName) + "'\n"};
        return nullptr;
    }
    return std::unique_ptr<Upload>(new Upload(*this, *boundary));
}

std::filesystem::path UploadStore::NewName() {
    // Guards the counter and also the result of localtime, which may be a buffer shared by all
    // callers. The counter keeps names apart when two uploads start in the same second.
    std::lock_guard lock(m_mutex);
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    return m_folder / ("upload-" + std::string(stamp) + "-" + std::to_string(++m_counter) + ".log");
}

// Upload -------------------------------------------------------------------------------------------

UploadStore::Upload::Upload(UploadStore& store, std::string_view boundary)
    : m_store(store), m_parser(
                          boundary, [this](const MultipartParser::PartHead& part) { return TakePart(part); },
                          [this](std::string_view bytes) { return Write(bytes); }) {}

UploadStore::Upload::~Upload() {
    // m_partial is non-empty from TakePart until Finish has renamed the file. The file is closed
    // first because Windows may not delete an open one.
    if (!m_partial.empty()) {
        m_file.close();
        std::error_code ignored;
        std::filesystem::remove(m_partial, ignored);
    }
}

bool UploadStore::Upload::Refuse(int status, std::string text) {
    // Returns false so that a handler can refuse in one statement: the parser turns that into
    // Status::Refused and Feed passes it on.
    m_refusal = {status, std::move(text)};
    return false;
}

bool UploadStore::Upload::TakePart(const MultipartParser::PartHead& part) {
    // A set m_target marks that a section was already taken, so any second one is refused, even a
    // plain field.
    if (!m_target.empty())
        return Refuse(400, "The form must hold one section only: the file field '" + std::string(FieldName) +
                               "'\n");
    if (part.name != FieldName)
        return Refuse(400, "The log goes in the field '" + std::string(FieldName) + "', not '" + part.name +
                               "'\n");
    if (part.fileName != FileName)
        return Refuse(400, "The uploaded file must be named '" + std::string(FileName) + "'\n");
    m_target = m_store.NewName();
    m_partial = m_target;
    // Appends to the whole name, giving "….log.part" in the same folder as the target.
    m_partial += ".part";
    m_file.open(m_partial, std::ios::binary | std::ios::trunc);
    if (!m_file)
        return Refuse(500, "Cannot write the upload into " + m_store.m_folder.string() + "\n");
    return true;
}

bool UploadStore::Upload::Write(std::string_view bytes) {
    if (!m_file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return Refuse(500, "Cannot write the upload into " + m_store.m_folder.string() + "\n");
    m_bytes += bytes.size();
    return true;
}

bool UploadStore::Upload::Feed(std::string_view bytes) {
    switch (m_parser.Feed(bytes)) {
    case MultipartParser::Status::Reading:
    case MultipartParser::Status::Done:
        return true;
    case MultipartParser::Status::Malformed:
        return Refuse(400, "The multipart form is malformed\n");
    // The handler that refused has already stored its own status and text, which must not be
    // overwritten here.
    case MultipartParser::Status::Refused:
        return false;
    }
    return false;
}

UploadStore::Answer UploadStore::Upload::Finish() {
    if (m_parser.Current() != MultipartParser::Status::Done)
        return {400, "The multipart form ends before its closing boundary\n"};
    // Reached when the body consists of the closing delimiter alone, so no part was ever offered.
    if (m_target.empty())
        return {400, "The form has no file section '" + std::string(FieldName) + "'\n"};
    std::error_code error;
    // Buffered bytes may fail to reach the disk only now, so this is checked before the file gets
    // its final name.
    if (!m_file.flush())
        return {500, "Cannot write the upload into " + m_store.m_folder.string() + "\n"};
    m_file.close();
    std::filesystem::rename(m_partial, m_target, error);
    if (error)
        return {500, "Cannot store the upload as " + m_target.string() + ": " + error.message() + "\n"};
    // Tells the destructor that there is nothing left to remove. On the error returns above it
    // stays set and the partial file is deleted.
    m_partial.clear();
    {
        // The store's mutex keeps the output lines of parallel uploads from mixing.
        std::lock_guard lock(m_store.m_mutex);
        std::cout << "upload: " << m_bytes << " bytes from field '" << FieldName << "' stored as "
                  << m_target.string() << std::endl;
    }
    return {200, "Stored " + m_target.filename().string() + "\n"};
}

} // namespace serve
