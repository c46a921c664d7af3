#include "resources/UpdatePackageManifestOperation.h"

#include "resources/HttpFetch.h"
#include "resources/PackageNames.h"

#include "engine/core/Log.h"

#include <fstream>
#include <sstream>

namespace resources {

namespace {

constexpr int64_t MaxManifestBytes = 256ll << 20;

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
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
    std::string text = ReadWhole(cached);
    bool fromCache = !text.empty() && ContentHash::Of(text) == *expected;
    if (!fromCache) {
        text.clear();
        for (auto& url : request.manifestUrls) {
            auto body = HttpFetch::Get(url, request.timeoutSeconds, MaxManifestBytes, stop);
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

    auto read = PackageManifest::FromJson(text);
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
