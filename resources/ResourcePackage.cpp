/*
 * Takes one package through its life: open its cache, ask for the server's version, activate a
 * manifest, then download what the cache lacks. InitializeAsync sets the cache, remote services
 * and stall time-out that the later operations use, and starting those throws until it has
 * succeeded. The manifest update delivers its result through a callback into m_manifest, which the
 * downloader and the lookups read. Operations started after initialisation go through Track, so
 * that Shutdown can abort them.
 */
#include "resources/ResourcePackage.h"

#include "resources/FileCache.h"
#include "resources/InitializationOperation.h"
#include "resources/PackageManifest.h"
#include "resources/PackageNames.h"
#include "resources/RequestPackageVersionOperation.h"
#include "resources/ResourceDownloaderOperation.h"
#include "resources/UpdatePackageManifestOperation.h"

#include <chrono>
#include <stdexcept>

namespace resources {

ResourcePackage::ResourcePackage(std::string name) : m_name(std::move(name)) {}

// After RemovePackage or Destroy this is a second Shutdown, so Shutdown has to bear being
// repeated.
ResourcePackage::~ResourcePackage() {
    Shutdown("the resource package was released");
}

std::shared_ptr<InitializationOperation>
ResourcePackage::InitializeAsync(const HostPlayModeParameters& parameters) {
    // With no earlier operation, or a failed one, the call goes on. The parameter checks below
    // come before the first field is set, so a refused parameter leaves the package as it was.
    if (m_initialization && m_initialization->Status() != OperationStatus::Failed)
        throw std::logic_error(
            "Resource package '" + m_name + "' " +
            (m_initialization->IsDone() ? "is already initialised" : "is being initialised") +
            "; only a failed initialisation may be repeated");
    if (parameters.BuildinFileSystemParameters)
        throw std::invalid_argument(
            "Resource package '" + m_name +
            "': a built-in file system is not supported; leave BuildinFileSystemParameters "
            "unset");
    if (!parameters.CacheFileSystemParameters)
        throw std::invalid_argument("Resource package '" + m_name +
                                    "' needs cache file system parameters "
                                    "(FileSystemParameters::CreateCacheFileSystemParameters)");
    const FileSystemParameters& cache = *parameters.CacheFileSystemParameters;
    if (!cache.RemoteServices())
        throw std::invalid_argument("Resource package '" + m_name +
                                    "': the cache parameters have no remote services");
    if (cache.RootFolder().empty())
        throw std::invalid_argument("Resource package '" + m_name +
                                    "': the cache parameters have no root folder");
    int level = cache.GetParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL)
                    .value_or(FileSystemParameters::DefaultVerifyLevel);
    if (level < 1 || level > 3)
        throw std::invalid_argument("Resource package '" + m_name + "': file verification level " +
                                    std::to_string(level) + " is not one of 1, 2 and 3");
    int stall = cache.GetParameter(FileSystemParametersDefine::DOWNLOAD_STALL_TIMEOUT)
                    .value_or(FileSystemParameters::DefaultStallTimeoutSeconds);
    if (stall < 1)
        throw std::invalid_argument("Resource package '" + m_name +
                                    "': the download stall time-out must be 1 s or more");

    // With the root "cache" and the package "Main" the folder is cache/Main. A retry with the same
    // folder keeps the cache object; another folder gets a new one.
    std::filesystem::path folder = cache.RootFolder() / m_name;
    if (!m_cache || m_cache->Folder() != folder)
        m_cache = std::make_shared<FileCache>(folder);
    m_remote = cache.RemoteServices();
    m_stallSeconds = stall;
    m_manifest.reset();
    // Held in its own field rather than in m_running, because IsInitialized and
    // InitializationStatus read their answer from it.
    m_initialization = InitializationOperation::Start(m_name, m_cache, level);
    return m_initialization;
}

bool ResourcePackage::IsInitialized() const {
    return m_initialization && m_initialization->Status() == OperationStatus::Succeed;
}

OperationStatus ResourcePackage::InitializationStatus() const {
    return m_initialization ? m_initialization->Status() : OperationStatus::None;
}

void ResourcePackage::RequireInitialized(const char* what) const {
    if (!IsInitialized())
        throw std::logic_error(
            std::string("Cannot ") + what + " of resource package '" + m_name +
            "' before it was initialised: await InitializeAsync and check that it succeeded");
}

std::shared_ptr<RequestPackageVersionOperation>
ResourcePackage::RequestPackageVersionAsync(bool appendTimeTicks, int timeoutSeconds) {
    RequireInitialized("request the version");
    std::vector<std::string> urls =
        m_remote->GetUrls(PackageNames::UrlPath(PackageNames::VersionFile(m_name)));
    if (appendTimeTicks) {
        // A fresh query on every request keeps caches between us and the server from answering.
        auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        // An address that already has a query gets one more field: "/v?k=1" becomes
        // "/v?k=1&t=1700000000000", while "/v" becomes "/v?t=1700000000000".
        for (auto& url : urls)
            url += (url.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(ticks);
    }
    auto operation = RequestPackageVersionOperation::Start(m_name, std::move(urls), timeoutSeconds);
    Track(operation);
    return operation;
}

std::shared_ptr<UpdatePackageManifestOperation>
ResourcePackage::UpdatePackageManifestAsync(const std::string& version, int timeoutSeconds) {
    RequireInitialized("update the manifest");
    UpdatePackageManifestOperation::Request request;
    request.packageName = m_name;
    request.version = version;
    request.timeoutSeconds = timeoutSeconds;
    request.cache = m_cache;
    // The version goes into file names, so addresses are made only for one that passes the check.
    // Otherwise both lists stay empty and the operation is started all the same, with no exception
    // thrown here.
    if (PackageNames::CheckVersion(version)) {
        request.hashUrls = m_remote->GetUrls(PackageNames::UrlPath(PackageNames::ManifestHashFile(m_name, version)));
        request.manifestUrls = m_remote->GetUrls(PackageNames::UrlPath(PackageNames::ManifestFile(m_name, version)));
    }
    // Weak because m_running holds the operation: a shared pointer in its callback could form a
    // ring that keeps the package alive. If the package is gone, the manifest is not stored.
    std::weak_ptr<ResourcePackage> weak = weak_from_this();
    request.onManifest = [weak](std::shared_ptr<const PackageManifest> manifest) {
        if (auto self = weak.lock())
            self->m_manifest = std::move(manifest);
    };
    auto operation = UpdatePackageManifestOperation::Start(std::move(request));
    Track(operation);
    return operation;
}

std::shared_ptr<ResourceDownloaderOperation>
ResourcePackage::CreateResourceDownloader(int downloadingMaxNumber, int failedTryAgain) {
    RequireInitialized("create a downloader");
    if (!m_manifest)
        throw std::logic_error("Cannot create a downloader of resource package '" + m_name +
                               "' before a manifest is active: await UpdatePackageManifestAsync first");
    if (downloadingMaxNumber < 1)
        throw std::invalid_argument("A downloader needs at least one download at a time, not " +
                                    std::to_string(downloadingMaxNumber));

    // Files may be gone since the check (the settings panel clears the cache folder): one is skipped
    // only while it is still there. Mostly nothing is gone, and a pass that keeps no listing says so.
    std::optional<CacheEntrySet> present;
    // `present` stays unset when the cache reports its verified entries in place; Contains alone
    // then decides.
    if (!m_cache->VerifiedEntriesPresent())
        present = m_cache->ListEntries();
    CacheEntrySet wanted;
    std::vector<DownloadItem> items;
    for (const auto& file : m_manifest->files) {
        CacheEntry key{file.hash, file.size};
        // Entries are told apart by hash and size, not by name. If a.bundle and b.bundle share a
        // hash and are 12 bytes each, the first is queued and Insert refuses the second, so the
        // downloader counts 1 file and 12 bytes.
        if ((m_cache->Contains(key) && (!present || present->Contains(key))) || !wanted.Insert(key))
            continue;
        items.push_back({std::string(file.name), file.hash, file.size});
    }
    // A failedTryAgain of 0 or less is raised to 1, whereas a downloadingMaxNumber below 1 was
    // refused above.
    DownloadOptions options{downloadingMaxNumber, std::max(1, failedTryAgain), m_stallSeconds};
    auto operation =
        std::make_shared<ResourceDownloaderOperation>(m_name, m_cache, m_remote, std::move(items), options);
    // Tracked before it has begun, so Shutdown also ends a downloader that was never started;
    // until then m_running keeps it alive.
    Track(operation);
    return operation;
}

std::string ResourcePackage::GetPackageVersion() const {
    return m_manifest ? m_manifest->version : std::string();
}

// Gives no value when no manifest is active, the manifest lacks the name or the cache lacks the
// entry. The entry is named by hash and size, so two file names with the same content lead to the
// same path.
std::optional<std::filesystem::path> ResourcePackage::GetCachedFilePath(const std::string& fileName) const {
    if (!m_manifest || !m_cache)
        return std::nullopt;
    auto file = m_manifest->files.Find(fileName);
    if (!file)
        return std::nullopt;
    std::string entry = FileCache::EntryName(file->hash, file->size);
    if (!m_cache->Contains(entry))
        return std::nullopt;
    return m_cache->EntryPath(entry);
}

// Finished operations are dropped when the next one is tracked, so one may stay referenced for a
// while after it is done. An operation already done on arrival is not kept.
void ResourcePackage::Track(std::shared_ptr<AsyncOperation> operation) {
    std::erase_if(m_running, [](auto& running) { return running->IsDone(); });
    if (!operation->IsDone())
        m_running.push_back(std::move(operation));
}

// The aborts come before the wait for the cache's sync, so that running work is told to end first.
// m_initialization and m_cache are null when InitializeAsync never got past its checks.
void ResourcePackage::Shutdown(const std::string& reason) {
    if (m_initialization)
        m_initialization->Abort(reason);
    for (auto& operation : m_running)
        operation->Abort(reason);
    m_running.clear();
    if (m_cache)
        m_cache->WaitForSync();
}

} // namespace resources
