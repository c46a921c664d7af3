#pragma once

#include "resources/ContentHash.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace resources {

// The cache of one package on disk:
//   <folder>/files/<hh>/<hash>_<size>       content files, named after what they hold, in 256
//                                           folders by the first two hex digits of the hash
//   <folder>/files/<hh>/<hash>_<size>.part  downloads in progress, kept to be resumed
//   <folder>/manifests/                     manifests and their hash files
// A download is written beside its final name so the rename that commits it stays inside one
// folder; the many folders keep parallel downloads from queueing on one folder's lock.
//   <folder>/download-in-progress     present while downloaded files may not be on disk yet
// A file is renamed into files/ only once it is whole and its hash checked. Files are not synced
// one by one: the marker is made durable before the first write of a download and removed only
// after one sync of the whole file system at its end. A marker found at start-up means the last
// download may have been cut by a crash or power loss, so every cached file is hashed again and
// what fails is removed.
class FileCache {
public:
    explicit FileCache(std::filesystem::path folder);
    ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path FilesFolder() const { return m_folder / "files"; }
    std::filesystem::path ManifestsFolder() const { return m_folder / "manifests"; }
    std::filesystem::path MarkerFile() const { return m_folder / "download-in-progress"; }

    static std::string EntryName(const ContentHash& hash, int64_t size);
    std::filesystem::path EntryPath(const std::string& entry) const { return FilesFolder() / entry.substr(0, 2) / entry; }
    std::filesystem::path TempPath(const std::string& entry) const {
        return FilesFolder() / entry.substr(0, 2) / (entry + ".part");
    }

    struct CheckResult {
        size_t kept = 0;
        size_t removed = 0;
        bool recovered = false; // the last download had not ended cleanly; every file was hashed
    };
    // Makes the folders and checks every cached file at the level (1 exists, 2 size, 3 size and
    // hash), removing those that fail; remembers the rest as verified. Worker thread. Throws
    // std::runtime_error saying what failed. A stop request ends it between two files, with nothing
    // remembered and a recovery left to the next check.
    CheckResult Check(int level, std::stop_token stop = {});
    void EnsureFolders();

    bool Contains(const std::string& entry) const;
    // The entries present in files/ now, read in one pass over the folders.
    std::unordered_set<std::string> ListEntries() const;
    // Moves a whole, verified download from temp/ into files/. Throws std::runtime_error.
    void Commit(const std::string& entry);

    // A download writes between these two calls. BeginWriting throws std::runtime_error when the
    // marker cannot be made durable.
    void BeginWriting();
    void EndWriting();
    // Waits for the sync that follows the last download (end of a run).
    void WaitForSync();

    // Small files (manifests): written to a temporary name, synced, renamed, folder synced.
    static void WriteFileDurably(const std::filesystem::path& file, std::string_view content);

private:
    void SyncLoop();
    // Calls `visit` with each shard folder's path and the names in it; removes what is no shard.
    template <typename Visit> void ForEachShard(Visit visit) const;
    static void SyncFolder(const std::filesystem::path& folder);

    std::filesystem::path m_folder;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_set<std::string> m_verified;
    int m_writers = 0;
    bool m_markerPresent = false;
    uint64_t m_generation = 0;
    uint64_t m_syncWanted = 0;
    uint64_t m_syncDone = 0;
    bool m_stopping = false;
    std::thread m_syncThread;
};

} // namespace resources
