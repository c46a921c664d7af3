#pragma once

#include "resources/CacheEntrySet.h"
#include "resources/ContentHash.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace resources {

// The cache of one package on disk:
//   <folder>/files/<hh>/<hash>_<size>       content files, named after what they hold, in up to 256
//                                           folders by the first two hex digits of the hash, each
//                                           made when its first file is written
//   <folder>/files/<hh>/<hash>_<size>.part  downloads in progress of large files, kept to be resumed
//   <folder>/manifests/                     manifests and their hash files
// A large download is written beside its final name so the rename that commits it stays inside
// one folder; the many folders keep parallel downloads from queueing on one folder's lock. A small
// one is held in memory until its hash is checked and then written under its final name at once.
//   <folder>/download-in-progress     present while downloaded files may not be on disk yet
// A file gets its name in files/ only once it is whole and its hash checked. Files are not synced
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

    // Files at least this large are downloaded into a partial file that is resumed after a cut;
    // smaller ones are stored whole.
    static constexpr int64_t ResumeMinBytes = 1 << 20;

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path FilesFolder() const { return m_folder / "files"; }
    std::filesystem::path ManifestsFolder() const { return m_folder / "manifests"; }
    std::filesystem::path MarkerFile() const { return m_folder / "download-in-progress"; }

    static std::string EntryName(const ContentHash& hash, int64_t size);
    // The entry of a name as EntryName writes it, exactly; nothing for any other name.
    static std::optional<CacheEntry> ParseEntryName(std::string_view name);
    // Where an entry's file is, as text: files/<hh>/<entry>.
    std::string EntryFile(const std::string& entry) const;
    std::filesystem::path EntryPath(const std::string& entry) const { return EntryFile(entry); }
    std::filesystem::path TempPath(const std::string& entry) const { return EntryFile(entry) + ".part"; }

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
    // Makes the package's folders when they are missing; the shard folders are made as files need them.
    void EnsureFolders();
    // When the package has no cache folder yet, makes it and returns true: there is nothing to check,
    // and every file is known to be missing.
    bool StartEmpty();
    // Opens a file under files/ (a path FilesFolder() begins), making its shard folder when it is missing.
    int OpenInFiles(const std::string& path, int flags) const;

    bool Contains(const std::string& entry) const;
    bool Contains(const CacheEntry& entry) const;
    // The entries present in files/ now, each in its own shard folder, read in one pass over the
    // folders.
    CacheEntrySet ListEntries() const;
    // Whether every verified entry is still in files/: the same pass, keeping no listing. Holds
    // Commit back while it reads.
    bool VerifiedEntriesPresent() const;
    // Moves a whole, verified partial download to its entry name. Throws std::runtime_error.
    void Commit(const std::string& entry);
    // Writes a whole, verified file under its entry name. Throws std::runtime_error saying what
    // failed; nothing of the file is left then.
    void Store(const std::string& entry, std::string_view content);
    // What a failed write says: a full disk is named as such.
    static std::string CannotWrite(const std::string& file, int error);

    // A download writes between these two calls. BeginWriting throws std::runtime_error when the
    // marker cannot be made durable.
    void BeginWriting();
    void EndWriting();
    // Waits, up to `limit`, for the sync that follows the last download (end of a run). When the
    // limit cuts it off, a log line says so and the marker stays, so the next start checks the
    // cache whole.
    static constexpr std::chrono::milliseconds SyncWaitLimit{10000};
    void WaitForSync(std::chrono::milliseconds limit = SyncWaitLimit);
    // How the file system is made durable (syncfs by default); tests slow it down.
    static void SetFileSystemSync(int (*sync)(int fd));

    // Small files (manifests): written to a temporary name, synced, renamed, folder synced.
    static void WriteFileDurably(const std::filesystem::path& file, std::string_view content);

private:
    // What the sync thread shares with the cache; it outlives the cache when a wait was cut off.
    struct SyncState {
        std::mutex mutex;
        std::condition_variable changed;
        int writers = 0;
        bool markerPresent = false;
        uint64_t generation = 0;
        uint64_t syncWanted = 0;
        uint64_t syncDone = 0;
        bool running = false;
        bool abandoned = false; // nobody waits any more: the marker is left for the next start
        bool keepMarker = false; // a file that failed to be written could not be removed
    };
    static void SyncLoop(std::shared_ptr<SyncState> state, std::filesystem::path folder);
    // What one reader thread of ForEachShard found; a cache line each, as every reader adds to its own.
    struct alignas(64) Found {
        std::vector<CacheEntry> entries;
        size_t count = 0; // what the pass counts besides: removals, verified entries met
        std::unique_ptr<char[]> readBuffer; // for the files it hashes
    };
    static unsigned ReaderCount();
    // Calls `visit(reader, folderFd, shard, name, type)` for each name in each shard folder (type
    // as readdir's d_type, never DT_UNKNOWN), on up to ReaderCount() threads at once, each folder
    // read by one of them; `reader` tells which one calls. Removes what is no shard. A stop request
    // leaves the folders not yet started unread.
    template <typename Visit> void ForEachShard(Visit visit, std::stop_token stop = {}) const;
    // The entries the readers found, in one set reserved once; empties `found`.
    static CacheEntrySet Collect(std::vector<Found>& found);
    // The entry a name in a shard folder holds, when it is a file of that name in the right folder.
    static std::optional<CacheEntry> PresentEntry(const std::string& shard, const char* name,
                                                  unsigned char type);
    static void SyncFolder(const std::filesystem::path& folder);

    std::filesystem::path m_folder;
    std::string m_filesPrefix; // the files folder, with a slash at its end
    mutable std::mutex m_mutex; // guards m_verified
    CacheEntrySet m_verified;
    std::shared_ptr<SyncState> m_sync = std::make_shared<SyncState>();
};

} // namespace resources
