#include "resources/UpdatePackageManifestOperation.h"

#include "resources/HttpFetch.h"
#include "resources/PackageNames.h"

#include "engine/core/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace resources {

namespace {

// 256 * 1,048,576 = 268,435,456 bytes, given to the manifest download; the hash download gets 4096
// instead.
constexpr int64_t MaxManifestBytes = 256ll << 20;

// The cached manifest in one read of its size, with room for the reader's padding after it; empty
// when it is missing, unreadable or larger than any manifest that is fetched.
std::string ReadCached(const std::filesystem::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    struct stat status;
    if (fstat(fd, &status) == 0 && status.st_size <= MaxManifestBytes) {
        text.reserve(size_t(status.st_size) + PackageManifest::JsonPadding);
        text.resize(size_t(status.st_size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t got = read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        text.resize(done);
    }
    close(fd);
    return text;
}

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // For " ab\n" begin is 1 and the last kept position is 2, so 2 - 1 + 1 = 2 characters remain:
    // "ab".
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

engine::Result<std::shared_ptr<const PackageManifest>> Fetch(const UpdatePackageManifestOperation::Request& request, std::stop_token stop) {
    std::string manifestName = PackageNames::ManifestFile(request.packageName, request.version);
    std::string hashName = PackageNames::ManifestHashFile(request.packageName, request.version);

    std::optional<ContentHash> expected;
    std::string errors;
    auto note = [&errors](const std::string& error) { errors += (errors.empty() ? "" : "; ") + error; };
    for (auto& url : request.hashUrls) {
        auto body = HttpFetch::Get(url, request.timeoutSeconds, 4096, stop);
        if (!body) {
            note(body.ErrorMessage());
            continue;
        }
        expected = ContentHash::FromHex(Trimmed(body.Value()));
        if (expected)
            break;
        note(url + ": the hash file does not hold 32 hex digits");
    }
    if (!expected)
        return engine::Error{"cannot get the manifest hash " + hashName + ": " + errors};

    std::filesystem::path cached = request.cache->ManifestsFolder() / manifestName;
    std::string text = ReadCached(cached);
    bool fromCache = !text.empty() && ContentHash::Of(text) == *expected;
    if (!fromCache) {
        text = {};
        for (auto& url : request.manifestUrls) {
            auto body = HttpFetch::Get(url, request.timeoutSeconds, MaxManifestBytes, stop,
                                       PackageManifest::JsonPadding);
            if (!body) {
                note(body.ErrorMessage());
                continue;
            }
            ContentHash actual = ContentHash::Of(body.Value());
            if (actual == *expected) {
                text = std::move(body).Value();
                break;
            }
            note(url + ": the manifest does not match its hash file (expected " + expected->ToHex() +
                 ", got " + actual.ToHex() + ")");
        }
        if (text.empty())
            return engine::Error{"cannot get the manifest " + manifestName + ": " + errors};
    }

    auto read = PackageManifest::FromJson(text, text.capacity() - text.size());
    if (!read)
        return engine::Error{"the manifest " + manifestName + " is refused as a whole: " + read.ErrorMessage()};
    auto manifest = std::make_shared<const PackageManifest>(std::move(read).Value());
    if (manifest->package != request.packageName || manifest->version != request.version)
        return engine::Error{"the manifest " + manifestName + " is refused: it describes package '" +
                             manifest->package + "' version '" + manifest->version + "'"};
    if (!fromCache) {
        try {
            request.cache->EnsureFolders();
            FileCache::WriteFileDurably(cached, text);
            FileCache::WriteFileDurably(request.cache->ManifestsFolder() / hashName, expected->ToHex());
        } catch (const std::exception& error) {
            return engine::Error{error.what()};
        }
    }
    return manifest;
}

} // namespace

std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestOperation::Start(Request request) {
    auto operation = std::make_shared<UpdatePackageManifestOperation>();
    UpdatePackageManifestOperation* self = operation.get();
    if (auto checked = PackageNames::CheckVersion(request.version); !checked) {
        operation->Complete(OperationStatus::Failed,
                            "Cannot update the manifest of resource package '" + request.packageName +
                                "': " + checked.ErrorMessage() + " ('" + request.version + "')");
        return operation;
    }
    operation->RunOnWorker([self, request = std::move(request)](std::stop_token stop) -> Continuation {
        auto fetched = Fetch(request, stop);
        if (!fetched) {
            std::string message = "Cannot update the manifest of resource package '" + request.packageName +
                                  "' to version '" + request.version + "': " + fetched.ErrorMessage();
            return [self, message] { self->Complete(OperationStatus::Failed, message); };
        }
        auto onManifest = request.onManifest;
        auto manifest = fetched.Value();
        std::string line = "Resource package '" + request.packageName + "': manifest of version '" +
                           request.version + "' active, " + std::to_string(manifest->files.size()) + " files";
        return [self, onManifest, manifest, line] {
            self->m_manifest = manifest;
            if (onManifest)
                onManifest(manifest);
            engine::Log::Info(line);
            self->Complete(OperationStatus::Succeed);
        };
    });
    return operation;
}

} // namespace resources
