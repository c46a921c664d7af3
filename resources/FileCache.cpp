/*
 * Keeps files in a folder under names made of their hash and size, and holds in memory the set of
 * names that were checked. Check or StartEmpty comes first and fills or clears that set; Store and
 * Commit then add to it and Contains reads it. Writes belong between BeginWriting and EndWriting:
 * the first puts a marker file on disk, and the last writer to end has a background sync remove
 * it. A marker still there at Check makes it hash the entries. One mutex guards the set, another
 * the marker and sync counters.
 */
#include "resources/FileCache.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace resources {

namespace fs = std::filesystem;

namespace {

std::string Why(const std::error_code& error) {
    return error.message();
}

std::string Why(int error) {
    return std::strerror(error);
}

// 0 when all of it is written, or the error that stopped it.
int WriteAll(int fd, std::string_view content) {
    // One write may take only part of the content: if 4 of 10 bytes went out, the next round
    // offers the other 6. Empty content succeeds without a call.
    while (!content.empty()) {
        ssize_t written = write(fd, content.data(), content.size());
        // A signal came before any byte was written, so the same bytes are offered again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        content.remove_prefix(size_t(written));
    }
    return 0;
}

} // namespace

// The prefix is built from m_folder, not from the moved-from parameter, so m_folder must be
// declared before m_filesPrefix in the class.
FileCache::FileCache(fs::path folder)
    : m_folder(std::move(folder)), m_filesPrefix((m_folder / "files").string() + "/") {}

std::string FileCache::EntryFile(const std::string& entry) const {
    // The first two characters of the name choose the shard folder: an entry starting with "3fa9"
    // lies in files/3f/ under its full name.
    std::string path = m_filesPrefix;
    return path.append(entry, 0, 2).append(1, '/').append(entry);
}

FileCache::~FileCache() {
    // The sync thread is detached and owns its share of the state and a copy of the path, so it
    // can outlive this object if the wait runs out.
    WaitForSync();
}

std::string FileCache::EntryName(const ContentHash& hash, int64_t size) {
    // ParseEntryName reads this form back, so the two must change together.
    return hash.ToHex() + "_" + std::to_string(size);
}

namespace {

// The value of each lower-case hex digit, -1 for every other character: names are read by table.
constexpr std::array<int8_t, 256> HexDigitValues = [] {
    std::array<int8_t, 256> values{};
    // Filling with -1 comes first, because a zero left in the table would read as the digit 0.
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = int8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        values[c] = int8_t(c - 'a' + 10);
    return values;
}();

int HexDigitValue(char c) {
    // A plain char may be signed: without the cast, byte 0xC3 would give index -61 instead of 195.
    return HexDigitValues[uint8_t(c)];
}

bool IsShardName(std::string_view name) {
    // -1 has its sign bit set, so the OR is negative as soon as one character is no digit: "3f"
    // gives 3 | 15 = 15, "3g" gives 3 | -1 = -1.
    return name.size() == 2 && (HexDigitValue(name[0]) | HexDigitValue(name[1])) >= 0;
}

} // namespace

std::optional<CacheEntry> FileCache::ParseEntryName(std::string_view name) {
    // 34 is the shortest name: 32 hash digits, the underscore and one size digit. A leading zero
    // is refused unless the size is just "0", so that one entry cannot have two spellings.
    if (name.size() < 34 || name[32] != '_' || (name[33] == '0' && name.size() > 34))
        return std::nullopt;
    uint64_t halves[2] = {};
    int invalid = 0;
    for (size_t i = 0; i < 32; ++i) {
        int value = HexDigitValue(name[i]);
        // Invalid digits are gathered by OR and tested once after the loop. A -1 also puts 15 into
        // the half, which does no harm because the result is then dropped.
        invalid |= value;
        // Digits 0 to 15 shift into the first half, 16 to 31 into the second, highest digit first.
        halves[i / 16] = halves[i / 16] << 4 | uint64_t(value & 15);
    }
    if (invalid < 0)
        return std::nullopt;
    int64_t size = 0;
    for (char c : name.substr(33)) {
        // The limit is tested before multiplying, so size * 10 + 9 still fits: the largest size
        // accepted is 9223372036854775799.
        if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10)
            return std::nullopt;
        size = size * 10 + (c - '0');
    }
    return CacheEntry{{halves[0], halves[1]}, size};
}

// Calls `visit(folderFd, name, type)` for each name in the open folder, without "." and ".."; the
// type is looked up, without following links, where the file system does not give it. Closes the
// folder.
template <typename Visit> static bool ReadFolder(int folderFd, Visit visit) {
    // After a successful fdopendir the stream owns the descriptor and closedir closes it; after a
    // failed one it is still ours and is closed by hand below.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(folderFd), closedir);
    if (!dir) {
        close(folderFd);
        return false;
    }
    while (dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        // Only the exact names "." and ".." are skipped; a hidden name such as ".x" still reaches
        // the visitor.
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info = {};
            // DT_LNK stands here for everything that is neither folder nor regular file, sockets
            // included. A failed lookup leaves DT_UNKNOWN, which the visitors in this file
            // likewise do not accept as a file.
            type = fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
                   : S_ISDIR(info.st_mode)                                ? DT_DIR
                   : S_ISREG(info.st_mode)                                ? DT_REG
                                                                          : DT_LNK;
        }
        visit(folderFd, name, type);
    }
    return true;
}

static int OpenFolder(const fs::path& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void FileCache::EnsureFolders() {
    for (auto& folder : {FilesFolder(), ManifestsFolder()}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            throw std::runtime_error("Cannot create the cache folder " + folder.string() + ": " + Why(error) +
                                     "; check that the data folder is writable");
    }
}

bool FileCache::StartEmpty() {
    std::error_code error;
    // When it cannot be told whether the folder exists, it counts as existing: false leaves all
    // state as it was, and only a folder known to be absent skips the check.
    if (fs::exists(m_folder, error) || error)
        return false;
    EnsureFolders();
    {
        // The two mutexes are taken one after the other, not nested, which leaves no lock order to
        // keep.
        std::lock_guard lock(m_mutex);
        m_verified = {};
    }
    std::lock_guard lock(m_sync->mutex);
    m_sync->markerPresent = m_sync->keepMarker = false;
    return true;
}

// Opens a file below the files folder and creates its shard folder on demand, so the usual case
// costs a single call. On failure it returns -1 with the reason in errno, which callers turn into
// their message.
int FileCache::OpenInFiles(const std::string& path, int flags) const {
    int fd = open(path.c_str(), flags, 0644);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    // Mostly the shard folder is missing; the files folder too when it was cleared since the check.
    std::string folder = path.substr(0, path.rfind('/'));
    // EEXIST means another thread made the folder in between, which is just as good.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            // create_directories reports through its error code, so the reason is copied to where
            // the caller looks for it.
            errno = error.value();
            return -1;
        }
    }
    return open(path.c_str(), flags, 0644);
}

std::string FileCache::CannotWrite(const std::string& file, int error) {
    return error == ENOSPC ? "the disk is full: cannot write " + file + "; free some disk space and try again"
                           : "cannot write " + file + ": " + Why(error);
}

unsigned FileCache::ReaderCount() {
    // hardware_concurrency may return 0 when the number is unknown, which becomes 1; 16 cores give
    // 8.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs `visit` on several threads at once, for the names of every shard that opens. The reader
// number differs between threads and stays below ReaderCount, so a visitor can collect into a slot
// of its own without a lock. Throws when the files folder cannot be read, or passes on the first
// exception of a reader.
template <typename Visit> void FileCache::ForEachShard(Visit visit, std::stop_token stop) const {
    int filesFd = OpenFolder(FilesFolder());
    std::vector<std::string> shards, others;
    if (filesFd < 0 || !ReadFolder(filesFd, [&](int, const char* name, unsigned char type) {
            (type == DT_DIR && IsShardName(name) ? shards : others).emplace_back(name);
        }))
        throw std::runtime_error("Cannot read the cache folder " + FilesFolder().string() + ": " +
                                 Why(errno));
    // Whatever is not a shard folder is deleted, also when the caller only wants a listing.
    // Failures are ignored, since such names are not visited anyway.
    for (auto& other : others) {
        std::error_code ignored;
        fs::remove_all(FilesFolder() / other, ignored);
    }

    // readdir does its work in the kernel on the calling thread, one folder at a time; the folders
    // are independent, so a few threads read them at once.
    std::atomic<size_t> next = 0;
    std::mutex failedMutex;
    std::exception_ptr failed;
    auto read = [&](unsigned reader) {
        try {
            // The atomic increment hands each shard to one reader, and a fast reader simply takes
            // more of them. A stop request is seen here between shards.
            for (size_t i; !stop.stop_requested() && (i = next++) < shards.size();) {
                const std::string& shard = shards[i];
                int folderFd =
                    open((FilesFolder() / shard).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                // O_NOFOLLOW makes the open fail if the shard has become a link; a shard that does
                // not open is skipped.
                if (folderFd >= 0)
                    ReadFolder(folderFd, [&](int fd, const char* name, unsigned char type) {
                        visit(reader, fd, shard, name, type);
                    });
            }
        } catch (...) {
            // An exception leaving a thread function would end the program, so the first one is
            // kept for the caller.
            std::lock_guard lock(failedMutex);
            if (!failed)
                failed = std::current_exception();
            // Moving the counter to the end makes the other readers stop after their current
            // shard.
            next = shards.size();
        }
    };
    {
        // The threads join at the end of this block, so `failed` is read only when no reader runs
        // any more.
        std::vector<std::jthread> threads;
        // The calling thread is reader 0, hence the start at 1: 3 shards and 8 possible readers
        // start 2 threads, no shards start none.
        for (unsigned reader = 1; reader < std::min<size_t>(ReaderCount(), shards.size()); ++reader)
            threads.emplace_back(read, reader);
        read(0);
    }
    if (failed)
        std::rethrow_exception(failed);
}

// Rebuilds the verified set from disk and removes what does not fit. Names, types and shards are
// checked at every level, sizes from level 2, hashes from level 3. A stopped check may already
// have removed files, but it leaves the set and the marker alone.
FileCache::CheckResult FileCache::Check(int level, std::stop_token stop) {
    EnsureFolders();
    CheckResult result;
    std::error_code error;
    result.recovered = fs::exists(MarkerFile(), error);
    if (result.recovered)
        level = 3;

    std::vector<Found> found(ReaderCount());
    ForEachShard(
        [&](unsigned reader, int folderFd, const std::string& shard, const char* name, unsigned char type) {
            if (stop.stop_requested())
                return;
            std::string_view text = name;
            auto remove = [&] {
                // AT_REMOVEDIR works only on an empty folder; one with content falls through to
                // remove_all.
                if (unlinkat(folderFd, name, type == DT_DIR ? AT_REMOVEDIR : 0) != 0 && type == DT_DIR) {
                    std::error_code ignored;
                    fs::remove_all(FilesFolder() / shard / text, ignored);
                }
            };
            if (text.ends_with(".part")) {
                // Partial downloads may end in blocks that never reached the disk; start them again.
                // Only files are resumed: a link in the cache is removed, never followed. Small files
                // are never resumed.
                auto partOf = ParseEntryName(text.substr(0, text.size() - 5));
                if (result.recovered || type != DT_REG || !partOf || partOf->size < ResumeMinBytes)
                    remove();
                // Partial files are neither entries nor counted as removed, whether kept or not.
                return;
            }
            auto entry = ParseEntryName(text);
            // An entry in the wrong shard is bad even when its content is right, because EntryFile
            // would look for it elsewhere.
            bool good = entry && type == DT_REG && text.compare(0, 2, shard) == 0;
            if (good && level >= 2) {
                struct stat info = {};
                good = fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
                       int64_t(info.st_size) == entry->size;
            }
            if (good && level >= 3) {
                // Each reader allocates its buffer at the first file it hashes and reuses it for
                // the rest; lower levels allocate none.
                auto& buffer = found[reader].readBuffer;
                if (!buffer)
                    buffer = std::make_unique_for_overwrite<char[]>(ContentHash::FileReadSize);
                try {
                    good = ContentHash::OfFile(folderFd, name, {buffer.get(), ContentHash::FileReadSize}) ==
                           entry->hash;
                } catch (const std::runtime_error&) {
                    // A file whose hashing fails is treated like one with the wrong hash and
                    // removed.
                    good = false;
                }
            }
            if (good) {
                found[reader].entries.push_back(*entry);
                return;
            }
            remove();
            ++found[reader].count;
        },
        stop);
    for (auto& part : found)
        result.removed += part.count;
    // The lists are incomplete after a stop; taking them over would make Contains deny files that
    // are there.
    if (stop.stop_requested())
        return result;
    CacheEntrySet verified = Collect(found);
    result.kept = verified.Size();

    if (result.recovered) {
        int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The hashes may have been computed from cached pages that are not on disk yet. They must
        // be flushed before the marker goes, or a crash afterwards would leave damaged files and
        // no sign of it.
        if (fd < 0 || syncfs(fd) != 0)
            throw std::runtime_error("Cannot sync the cache folder " + m_folder.string() + ": " + Why(errno));
        close(fd);
        fs::remove(MarkerFile(), error);
        SyncFolder(m_folder);
    }

    {
        std::lock_guard lock(m_mutex);
        m_verified = std::move(verified);
    }
    std::lock_guard lock(m_sync->mutex);
    m_sync->markerPresent = m_sync->keepMarker = false;
    return result;
}

CacheEntrySet FileCache::Collect(std::vector<Found>& found) {
    size_t count = 0;
    for (auto& part : found)
        count += part.entries.size();
    CacheEntrySet entries;
    // The lists are counted first so that the set gets its room once instead of growing during the
    // inserts.
    entries.Reserve(count);
    for (auto& part : found) {
        for (auto& entry : part.entries)
            entries.Insert(entry);
        part.entries = {};
    }
    return entries;
}

bool FileCache::Contains(const std::string& entry) const {
    auto parsed = ParseEntryName(entry);
    return parsed && Contains(*parsed);
}

bool FileCache::Contains(const CacheEntry& entry) const {
    std::lock_guard lock(m_mutex);
    return m_verified.Contains(entry);
}

std::optional<CacheEntry> FileCache::PresentEntry(const std::string& shard, const char* name,
                                                  unsigned char type) {
    auto entry = ParseEntryName(name);
    // The same name, type and shard rules as in Check, without the size. The parse must come
    // first: it ensures that the name has the two characters compared here.
    if (!entry || type != DT_REG || shard.compare(0, 2, name, 2) != 0)
        return std::nullopt;
    return entry;
}

// Lists what lies on disk by name only, whether or not it was verified, and leaves the verified
// set as it is.
CacheEntrySet FileCache::ListEntries() const {
    std::vector<Found> found(ReaderCount());
    try {
        ForEachShard([&](unsigned reader, int, const std::string& shard, const char* name,
                         unsigned char type) {
            if (auto entry = PresentEntry(shard, name, type))
                found[reader].entries.push_back(*entry);
        });
    } catch (const std::runtime_error&) {
        // No cache folder: nothing is cached.
        return {};
    }
    return Collect(found);
}

bool FileCache::VerifiedEntriesPresent() const {
    std::vector<Found> found(ReaderCount());
    // Held for the whole pass, so that the readers look names up without it and the set stays
    // what is counted against.
    std::lock_guard lock(m_mutex);
    if (m_verified.Empty())
        return true;
    try {
        ForEachShard([&](unsigned reader, int, const std::string& shard, const char* name,
                         unsigned char type) {
            // Files outside the verified set are not counted: with 3 verified entries, 5 files of
            // which 2 match give 2, so one is missing.
            if (auto entry = PresentEntry(shard, name, type); entry && m_verified.Contains(*entry))
                ++found[reader].count;
        });
    } catch (const std::runtime_error&) {
        // The set is not empty here, as the early return dealt with that and the lock is still
        // held, so an unreadable folder means false.
        return m_verified.Empty();
    }
    // Each entry has one name in one folder, so the count reaches the set's size only when all are there.
    size_t present = 0;
    for (auto& part : found)
        present += part.count;
    return present == m_verified.Size();
}

// Gives a finished partial file its entry name by rename, without copying. The caller must have
// verified the content, and the name must be one ParseEntryName accepts, since its result is used
// untested.
void FileCache::Commit(const std::string& entry) {
    if (rename(TempPath(entry).c_str(), EntryPath(entry).c_str()) != 0)
        throw std::runtime_error("Cannot move the download " + TempPath(entry).string() +
                                 " into the cache: " + Why(errno));
    // The entry joins the set only after the rename, so Contains does not report it before the
    // file has its name.
    std::lock_guard lock(m_mutex);
    m_verified.Insert(*ParseEntryName(entry));
}

// Writes straight to the final name, without a partial file or a sync of its own; durability comes
// from the EndWriting that follows. The name must parse, as in Commit.
void FileCache::Store(const std::string& entry, std::string_view content) {
    std::string path = EntryFile(entry);
    // O_EXCL makes the open fail when anything holds the name, a link included, so nothing is
    // written through it.
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = OpenInFiles(path, flags);
    if (fd < 0 && errno == EEXIST) {
        // Another downloader of this cache has just stored it.
        if (Contains(entry))
            return;
        // Something else holds the name (a file the check has not seen, a link): it is replaced.
        if (unlink(path.c_str()) == 0)
            fd = OpenInFiles(path, flags);
    }
    if (fd < 0)
        throw std::runtime_error(CannotWrite(path, errno));
    int error = WriteAll(fd, content);
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // nearer to the cause.
    if (close(fd) != 0 && !error)
        error = errno;
    if (error) {
        // A cut file under an entry name would pass the next start-up check; when it cannot be
        // removed, the marker stays and that check hashes every file.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            std::lock_guard lock(m_sync->mutex);
            // SyncLoop reads this flag and leaves the marker in place even after a good sync.
            m_sync->keepMarker = true;
            engine::Log::Warning("Could not remove the cut file " + path + " (" + Why(errno) +
                                 "); the resource cache is checked whole at the next start");
        }
        throw std::runtime_error(CannotWrite(path, error));
    }
    std::lock_guard lock(m_mutex);
    m_verified.Insert(*ParseEntryName(entry));
}

// Must return before the first file of a batch is written, and each successful call needs one
// EndWriting. After an exception there is none to make, because the writer count is taken back.
void FileCache::BeginWriting() {
    SyncState& sync = *m_sync;
    std::lock_guard lock(sync.mutex);
    ++sync.writers;
    // The generation tells a running sync that new writes began after it started.
    ++sync.generation;
    if (sync.markerPresent)
        return;
    int fd = open(MarkerFile().c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || fsync(fd) != 0) {
        // The reason is saved first, because close may overwrite errno.
        int error = errno;
        if (fd >= 0)
            close(fd);
        --sync.writers;
        throw std::runtime_error("Cannot write " + MarkerFile().string() + ": " + Why(error) +
                                 "; check that the cache folder is writable and the disk has space");
    }
    close(fd);
    // The fsync above covers the file itself; its name in the folder needs this one to survive a
    // crash.
    SyncFolder(m_folder);
    sync.markerPresent = true;
}

void FileCache::EndWriting() {
    SyncState& sync = *m_sync;
    std::lock_guard lock(sync.mutex);
    if (--sync.writers > 0)
        return;
    // Only the last writer to leave asks for a sync, and it covers every batch begun so far.
    sync.syncWanted = sync.generation;
    // The sync runs on a thread of its own: the files are usable now, making them durable can wait.
    if (!sync.running) {
        // A thread already running sees the raised syncWanted in its loop, so at most one sync
        // runs at a time.
        sync.running = true;
        std::thread(SyncLoop, m_sync, m_folder).detach();
    }
}

void FileCache::WaitForSync(std::chrono::milliseconds limit) {
    SyncState& sync = *m_sync;
    std::unique_lock lock(sync.mutex);
    // Once a wait has run out, later calls return at once instead of waiting the full limit again.
    if (sync.abandoned || sync.changed.wait_for(lock, limit, [&] { return !sync.running; }))
        return;
    // Tells SyncLoop to stop without removing the marker, so the next Check hashes the files.
    sync.abandoned = true;
    engine::Log::Warning("The resource cache " + m_folder.string() +
                         " was still being written to disk after " + std::to_string(limit.count()) +
                         " ms; stopped waiting, its files are checked again at the "
                         "next start");
}

namespace {
// Atomic because the detached sync thread reads it while SetFileSystemSync may change it; null
// puts syncfs back.
std::atomic<int (*)(int)> s_fileSystemSync = syncfs;
}

void FileCache::SetFileSystemSync(int (*sync)(int fd)) {
    s_fileSystemSync = sync ? sync : syncfs;
}

void FileCache::SyncLoop(std::shared_ptr<SyncState> state, fs::path folder) {
    SyncState& sync = *state;
    std::unique_lock lock(sync.mutex);
    while (sync.syncWanted > sync.syncDone && !sync.abandoned) {
        // The target is fixed before the lock is released. If sync 4 runs while another batch
        // begins and ends, generation and syncWanted become 5: 4 no longer matches, the marker
        // stays, and the loop goes round for 5.
        uint64_t target = sync.syncWanted;
        // The sync can take long, and writers must be able to begin and end meanwhile.
        lock.unlock();
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = fd >= 0 && s_fileSystemSync.load()(fd) == 0;
        int error = errno;
        if (fd >= 0)
            close(fd);
        lock.lock();
        if (sync.abandoned)
            break;
        if (!synced)
            engine::Log::Warning("Could not sync the resource cache " + folder.string() + " (" + Why(error) +
                                 "); its files are checked again at the next start");
        // Set after a failed sync too, so that one generation is not tried forever; the marker
        // then stays.
        sync.syncDone = target;
        // The marker goes only when this sync covered everything: no writer is active, no batch
        // began since, and no cut file was left behind. The lock is held, so BeginWriting cannot
        // rely on a marker that is being removed.
        if (synced && sync.writers == 0 && target == sync.generation && sync.markerPresent && !sync.keepMarker) {
            std::error_code ignored;
            fs::remove(folder / "download-in-progress", ignored);
            SyncFolder(folder);
            sync.markerPresent = false;
        }
    }
    // Cleared under the same lock as the last loop test, so EndWriting either raises syncWanted in
    // time for this thread or starts a new one.
    sync.running = false;
    sync.changed.notify_all();
}

// Makes names created, renamed or removed in the folder durable. It is a best effort: errors are
// not reported.
void FileCache::SyncFolder(const fs::path& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Replaces the file as a whole: the content goes to a temporary file beside it, reaches the disk,
// and then takes the name. A reader sees the old content or the new, and a failure before the
// rename leaves the old file untouched.
void FileCache::WriteFileDurably(const fs::path& file, std::string_view content) {
    fs::path temp = file;
    temp += ".tmp";
    int fd = open(temp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("Cannot write " + temp.string() + ": " + Why(errno));
    if (int error = WriteAll(fd, content)) {
        close(fd);
        unlink(temp.c_str());
        throw std::runtime_error("Cannot write " + temp.string() + ": " + Why(error) +
                                 (error == ENOSPC ? "; free some disk space and try again" : ""));
    }
    // This must come before the rename, or a crash could leave the final name on a file whose
    // content was not yet on disk.
    if (fsync(fd) != 0) {
        int error = errno;
        close(fd);
        unlink(temp.c_str());
        throw std::runtime_error("Cannot write " + temp.string() + ": " + Why(error));
    }
    close(fd);
    if (rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        throw std::runtime_error("Cannot write " + file.string() + ": " + Why(error));
    }
    // Without this the rename itself could be lost in a crash and the old content return.
    SyncFolder(file.parent_path());
}

} // namespace resources
