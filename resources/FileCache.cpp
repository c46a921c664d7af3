/*
 * Keeps files on disk named by their hash and size, spread over 256 folders by the first two hex
 * digits, with a set in memory of the entries known to be good. Check fills that set, Commit adds
 * to it and Contains reads it. Writers work between BeginWriting and EndWriting. A marker file
 * exists while new data may not have reached the disk: a background thread syncs after the last
 * writer and then removes it, and a marker found by Check leads to a full test of the content.
 */
#include "resources/FileCache.h"

#include "engine/core/Log.h"

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace resources {

namespace fs = std::filesystem;

namespace {

std::string Why(const std::error_code& error) { return error.message(); }

std::string Why(int error) { return std::strerror(error); }

// "<32 hex>_<decimal size>", as EntryName writes it.
std::optional<int64_t> SizeOfEntry(const std::string& name) {
    // The shortest name has 34 characters: 32 hex digits, the underscore and one digit of size.
    if (name.size() < 34 || name[32] != '_' || !ContentHash::FromHex(std::string_view(name).substr(0, 32)))
        return std::nullopt;
    int64_t size = 0;
    for (size_t i = 33; i < name.size(); ++i) {
        // The limit is tested before the multiplication, so size * 10 + 9 still fits and a number
        // with too many digits is refused instead of overflowing.
        if (name[i] < '0' || name[i] > '9' || size > (INT64_MAX - 9) / 10)
            return std::nullopt;
        size = size * 10 + (name[i] - '0');
    }
    return size;
}

// write may take only part of the data, so the loop goes on with the rest. file serves the error
// message only.
void WriteAll(int fd, std::string_view content, const fs::path& file) {
    while (!content.empty()) {
        ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw std::runtime_error("Cannot write " + file.string() + ": " + Why(errno) +
                                     (errno == ENOSPC ? "; free some disk space and try again" : ""));
        content.remove_prefix(size_t(written));
    }
}

} // namespace

FileCache::FileCache(fs::path folder) : m_folder(std::move(folder)) {}

// Lets a wanted sync finish and joins the thread; destroying a std::thread that is still joinable
// would end the program.
FileCache::~FileCache() { WaitForSync(); }

// With the size in the name, Check can compare sizes without a separate record.
std::string FileCache::EntryName(const ContentHash& hash, int64_t size) { return hash.ToHex() + "_" + std::to_string(size); }

static bool IsShardName(const std::string& name) {
    // Lower case only, as ToHex writes it: "0a" passes and "0A" does not.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return name.size() == 2 && hex(name[0]) && hex(name[1]);
}

// The names in a folder, without "." and "..", and whether each is a folder.
static bool ReadFolder(const fs::path& folder, std::vector<std::pair<std::string, bool>>& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems do not report the type, so it is looked up. A symbolic link is not
        // followed and counts as no folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info = {};
            isFolder = fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        // Appends without clearing, so a caller that reuses the vector has to clear it first.
        names.emplace_back(entry->d_name, isFolder);
    }
    closedir(dir);
    return true;
}

void FileCache::EnsureFolders() {
    for (auto& folder : {FilesFolder(), ManifestsFolder()}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            throw std::runtime_error("Cannot create the cache folder " + folder.string() + ": " + Why(error) +
                                     "; check that the data folder is writable");
    }
    std::vector<std::pair<std::string, bool>> present;
    // Reading the names once saves a mkdir call for each folder that exists. If reading fails,
    // have stays false and mkdir is tried for all 256, where EEXIST is accepted.
    ReadFolder(FilesFolder(), present);
    bool have[256] = {};
    // IsShardName admits exactly two hex digits, so stoi cannot throw and the index stays within 0
    // to 255.
    for (auto& [name, isFolder] : present)
        if (isFolder && IsShardName(name))
            have[std::stoi(name, nullptr, 16)] = true;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        if (have[i])
            continue;
        // i = 171 gives the digits 10 and 11, so the folder "ab".
        fs::path shard = FilesFolder() / std::string{digits[i >> 4], digits[i & 15]};
        if (mkdir(shard.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot create the cache folder " + shard.string() + ": " + Why(errno) +
                                     "; check that the data folder is writable");
    }
}

// Calls visit with the names in each shard folder. Whatever else lies in the files folder is
// deleted on the way, so nothing but shards may be kept there; this applies to ListEntries as
// well.
template <typename Visit> void FileCache::ForEachShard(Visit visit) const {
    std::vector<std::pair<std::string, bool>> shards;
    if (!ReadFolder(FilesFolder(), shards))
        throw std::runtime_error("Cannot read the cache folder " + FilesFolder().string() + ": " + Why(errno));
    std::vector<std::pair<std::string, bool>> names;
    for (auto& [shard, isFolder] : shards) {
        fs::path folder = FilesFolder() / shard;
        std::error_code ignored;
        if (!isFolder || !IsShardName(shard)) {
            fs::remove_all(folder, ignored);
            continue;
        }
        names.clear();
        ReadFolder(folder, names);
        visit(folder, shard, names);
    }
}

// Builds the set of good entries and deletes the others. Level 1 looks at the name, level 2 also
// at the size, and level 3 also hashes the content; a marker left behind forces level 3. It ends
// by treating the marker as gone, so no writer should be active meanwhile.
FileCache::CheckResult FileCache::Check(int level, std::stop_token stop) {
    EnsureFolders();
    CheckResult result;
    std::error_code error;
    result.recovered = fs::exists(MarkerFile(), error);
    if (result.recovered)
        level = 3;

    std::unordered_set<std::string> verified;
    ForEachShard([&](const fs::path& folder, const std::string& shard, const auto& names) {
        for (auto& [name, isFolder] : names) {
            // This leaves only the current folder; the remaining ones are still visited and return
            // at their first name.
            if (stop.stop_requested())
                return;
            std::error_code entryError;
            if (name.ends_with(".part")) {
                fs::path path = folder / name;
                // Partial downloads may end in blocks that never reached the disk; start them again.
                if (result.recovered)
                    fs::remove(path, entryError);
                continue;
            }
            auto size = SizeOfEntry(name);
            bool good = size && !isFolder && name.compare(0, 2, shard) == 0;
            if (good && level == 1) {
                verified.insert(name);
                continue;
            }
            fs::path path = folder / name;
            if (good && level >= 2) {
                struct stat info = {};
                good = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && int64_t(info.st_size) == *size;
            }
            if (good && level >= 3) {
                try {
                    good = ContentHash::OfFile(path).ToHex() == std::string_view(name).substr(0, 32);
                } catch (const std::runtime_error&) {
                    good = false;
                }
            }
            if (good) {
                verified.insert(name);
                continue;
            }
            // remove_all and not remove, since the name may belong to a folder with content.
            fs::remove_all(path, entryError);
            ++result.removed;
        }
    });
    // After a stop m_verified is unchanged and a marker stays in place, so the next Check does the
    // full test again.
    if (stop.stop_requested())
        return result;
    result.kept = verified.size();

    if (result.recovered) {
        // The hashed data may have come from memory and not from the disk, so it is synced before
        // the marker goes. If that fails, the marker stays and the next Check tests everything
        // again.
        int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || syncfs(fd) != 0)
            throw std::runtime_error("Cannot sync the cache folder " + m_folder.string() + ": " + Why(errno));
        close(fd);
        fs::remove(MarkerFile(), error);
        SyncFolder(m_folder);
    }

    std::lock_guard lock(m_mutex);
    m_verified = std::move(verified);
    m_markerPresent = false;
    return result;
}

// Asks the set in memory only: a file on disk counts once Check or Commit has added it.
bool FileCache::Contains(const std::string& entry) const {
    std::lock_guard lock(m_mutex);
    return m_verified.count(entry) > 0;
}

// Reports the names on disk without testing them, so the result can differ from what Contains
// knows.
std::unordered_set<std::string> FileCache::ListEntries() const {
    std::unordered_set<std::string> entries;
    try {
        ForEachShard([&](const fs::path&, const std::string&, const auto& names) {
            for (auto& [name, isFolder] : names)
                if (!isFolder && !name.ends_with(".part"))
                    entries.insert(name);
        });
    } catch (const std::runtime_error&) {
        // No cache folder: nothing is cached.
    }
    return entries;
}

// rename gives the file its final name in one step, so no half-written entry appears under it.
// Nothing is synced here; the call belongs between BeginWriting and EndWriting, where the marker
// covers it.
void FileCache::Commit(const std::string& entry) {
    if (rename(TempPath(entry).c_str(), EntryPath(entry).c_str()) != 0)
        throw std::runtime_error("Cannot move the download " + TempPath(entry).string() + " into the cache: " +
                                 Why(errno));
    std::lock_guard lock(m_mutex);
    m_verified.insert(entry);
}

// The marker and its folder are synced before the caller writes an entry; otherwise a crash could
// leave unsynced entries and no marker. Raising m_generation tells a sync already running that it
// does not cover the new writes.
void FileCache::BeginWriting() {
    std::lock_guard lock(m_mutex);
    ++m_writers;
    ++m_generation;
    if (m_markerPresent)
        return;
    int fd = open(MarkerFile().c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || fsync(fd) != 0) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        --m_writers;
        throw std::runtime_error("Cannot write " + MarkerFile().string() + ": " + Why(error) +
                                 "; check that the cache folder is writable and the disk has space");
    }
    close(fd);
    SyncFolder(m_folder);
    m_markerPresent = true;
}

void FileCache::EndWriting() {
    std::lock_guard lock(m_mutex);
    // With two writers, the first to end leaves the sync to the second.
    if (--m_writers > 0)
        return;
    m_syncWanted = m_generation;
    // The thread is started on first use, and again after WaitForSync has joined it.
    if (!m_syncThread.joinable()) {
        m_stopping = false;
        m_syncThread = std::thread([this] { SyncLoop(); });
    }
    m_changed.notify_all();
}

// Joins without holding the mutex, which SyncLoop needs in order to finish.
void FileCache::WaitForSync() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_syncThread.joinable())
        m_syncThread.join();
}

void FileCache::SyncLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_syncWanted > m_syncDone; });
        // Stopping alone does not end the loop: a sync that is still wanted is done first.
        if (m_syncWanted <= m_syncDone)
            return;
        uint64_t target = m_syncWanted;
        // syncfs can take long, and Contains, Commit and BeginWriting need the mutex meanwhile.
        lock.unlock();
        int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = fd >= 0 && syncfs(fd) == 0;
        if (fd >= 0)
            close(fd);
        if (!synced)
            engine::Log::Warning("Could not sync the resource cache " + m_folder.string() + " (" + Why(errno) +
                                 "); its files are checked again at the next start");
        lock.lock();
        // Set after a failure too, or the loop would try again without a pause. The marker then
        // stays for the next Check.
        m_syncDone = target;
        // If BeginWriting raises m_generation to 4 while target 3 is being synced, the new files
        // may not be covered, so the marker stays until a sync for 4 succeeds.
        if (synced && m_writers == 0 && target == m_generation && m_markerPresent) {
            std::error_code ignored;
            fs::remove(MarkerFile(), ignored);
            SyncFolder(m_folder);
            m_markerPresent = false;
        }
    }
}

// Makes created, renamed and removed names in the folder durable, which syncing a file alone does
// not ensure. Errors are ignored.
void FileCache::SyncFolder(const fs::path& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The content goes to a temporary file that is renamed into place, so a reader finds either the
// old content or the whole new one.
void FileCache::WriteFileDurably(const fs::path& file, std::string_view content) {
    fs::path temp = file;
    temp += ".tmp";
    int fd = open(temp.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("Cannot write " + temp.string() + ": " + Why(errno));
    try {
        WriteAll(fd, content, temp);
    } catch (...) {
        close(fd);
        unlink(temp.c_str());
        throw;
    }
    // Must come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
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
    SyncFolder(file.parent_path());
}

} // namespace resources
