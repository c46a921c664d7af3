#pragma once

#include "resources/HostPlayModeParameters.h"
#include "resources/OperationStatus.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace resources {

class AsyncOperation;
class FileCache;
class InitializationOperation;
struct PackageManifest;
class RequestPackageVersionOperation;
class ResourceDownloaderOperation;
class UpdatePackageManifestOperation;

// A named set of files updated from a server into a local cache. Main thread only. The order of
// use: initialise, request the version, update the manifest to it, download what is missing.
class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
public:
    explicit ResourcePackage(std::string name);
    ~ResourcePackage();

    const std::string& PackageName() const { return m_name; }

    // Throws std::logic_error while an earlier initialisation runs or after one succeeded (only a
    // failed one may be repeated), std::invalid_argument for unusable parameters.
    std::shared_ptr<InitializationOperation> InitializeAsync(const HostPlayModeParameters& parameters);
    // The operations below throw std::logic_error before a successful initialisation.
    std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(bool appendTimeTicks = true,
                                                                               int timeoutSeconds = 60);
    std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(const std::string& version,
                                                                               int timeoutSeconds = 60);
    // Over the files of the active manifest not yet in the cache; also throws std::logic_error
    // before a manifest was made active.
    std::shared_ptr<ResourceDownloaderOperation> CreateResourceDownloader(int downloadingMaxNumber,
                                                                          int failedTryAgain);

    bool IsInitialized() const;
    // Of the latest initialisation; None before the first.
    OperationStatus InitializationStatus() const;
    // The version of the active manifest; empty before the first manifest update.
    std::string GetPackageVersion() const;
    // Where a file of the active manifest is kept, once it is in the cache.
    std::optional<std::filesystem::path> GetCachedFilePath(const std::string& fileName) const;

    // Aborts the running operations and waits for the cache's last sync (end of a run).
    void Shutdown(const std::string& reason);

private:
    void RequireInitialized(const char* what) const;
    void Track(std::shared_ptr<AsyncOperation> operation);

    std::string m_name;
    std::shared_ptr<InitializationOperation> m_initialization;
    std::shared_ptr<IRemoteServices> m_remote;
    std::shared_ptr<FileCache> m_cache;
    int m_stallSeconds = FileSystemParameters::DefaultStallTimeoutSeconds;
    std::shared_ptr<const PackageManifest> m_manifest;
    std::vector<std::shared_ptr<AsyncOperation>> m_running;
};

} // namespace resources
