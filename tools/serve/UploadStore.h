#pragma once

// Stores log uploads in a folder, each under a name the server makes itself. An upload is taken only
// in the form the launcher's settings panel sends: one file section in the field `FieldName` with
// the file name `FileName`, and nothing else. The body is written to a partial file as it arrives
// and takes its final name once the form is complete, so memory stays flat whatever the size.

#include "tools/serve/MultipartParser.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace serve {

class UploadStore {
public:
    static const char* const FieldName;
    static const char* const FileName;

    struct Answer {
        int status = 200;
        std::string text;
    };

    class Upload {
    public:
        ~Upload();
        // False once the form is refused or cannot be stored; Refusal says why.
        bool Feed(std::string_view bytes);
        // After the body's last byte: the stored file's name, or why nothing was stored.
        Answer Finish();
        const Answer& Refusal() const { return m_refusal; }

    private:
        friend class UploadStore;
        Upload(UploadStore& store, std::string_view boundary);
        bool Refuse(int status, std::string text);
        bool TakePart(const MultipartParser::PartHead& part);
        bool Write(std::string_view bytes);

        UploadStore& m_store;
        MultipartParser m_parser;
        std::filesystem::path m_partial;
        std::filesystem::path m_target;
        std::ofstream m_file;
        uint64_t m_bytes = 0;
        Answer m_refusal;
    };

    explicit UploadStore(std::filesystem::path folder);

    // An upload of a body with this content type, or nothing with `refusal` set when it is no form.
    std::unique_ptr<Upload> Begin(std::string_view contentType, Answer& refusal);

private:
    std::filesystem::path NewName();

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    uint64_t m_counter = 0;
};

} // namespace serve
