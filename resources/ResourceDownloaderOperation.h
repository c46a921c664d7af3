#pragma once

#include "resources/AsyncOperation.h"
#include "resources/DownloadItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace resources {

class DownloadSession;
class FileCache;
class IRemoteServices;

struct DownloaderFinishData {
    std::string packageName;
    bool succeed = false;
};

struct DownloadErrorData {
    std::string packageName;
    std::string fileName;
    std::string errorInfo;
};

struct DownloadUpdateData {
    std::string packageName;
    float progress = 0; // fraction of the bytes done, 0 to 1
    int32_t totalDownloadCount = 0;
    int64_t totalDownloadBytes = 0;
    int32_t currentDownloadCount = 0;
    int64_t currentDownloadBytes = 0;
};

struct DownloadFileData {
    std::string packageName;
    std::string fileName;
    int64_t fileSize = 0;
};

// Fetches the files of the active manifest that the cache lacks. Every callback runs on the main
// thread: a file's begin when its first try starts, its error when its last try failed, progress
// at most once per frame while bytes or finished files change, and finish once at the end, before
// the operation reports done.
class ResourceDownloaderOperation : public AsyncOperation {
public:
    ResourceDownloaderOperation(std::string packageName, std::shared_ptr<FileCache> cache,
                                std::shared_ptr<IRemoteServices> remote, std::vector<DownloadItem> items,
                                DownloadOptions options);
    ~ResourceDownloaderOperation() override;

    int TotalDownloadCount() const { return m_totalCount; }
    int64_t TotalDownloadBytes() const { return m_totalBytes; }
    int CurrentDownloadCount() const { return m_currentCount; }
    int64_t CurrentDownloadBytes() const { return m_currentBytes; }

    std::function<void(const DownloaderFinishData&)> DownloadFinishCallback;
    std::function<void(const DownloadErrorData&)> DownloadErrorCallback;
    std::function<void(const DownloadUpdateData&)> DownloadUpdateCallback;
    std::function<void(const DownloadFileData&)> DownloadFileBeginCallback;

    // Starts the download; later calls do nothing.
    void BeginDownload();
    void Abort(const std::string& reason) override;

private:
    void Drain();
    void End(bool succeeded, const std::string& error);
    // The files, held by the session once it runs.
    const std::vector<DownloadItem>& Items() const;

    std::string m_packageName;
    std::shared_ptr<FileCache> m_cache;
    std::shared_ptr<IRemoteServices> m_remote;
    std::vector<DownloadItem> m_items;
    DownloadOptions m_options;
    int m_totalCount = 0;
    int64_t m_totalBytes = 0;
    int m_currentCount = 0;
    int64_t m_currentBytes = 0;
    bool m_begun = false;
    std::unique_ptr<DownloadSession> m_session;
};

} // namespace resources
