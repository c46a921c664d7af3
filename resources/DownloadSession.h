#pragma once

#include "resources/ContentHash.h"
#include "resources/DownloadItem.h"
#include "resources/FileCache.h"
#include "resources/IRemoteServices.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

namespace resources {

// The transfers of one downloader, on worker threads of its own: each worker runs a libcurl multi
// handle with its share of the files in flight, hashes each body as it arrives, holds small ones in
// memory and streams large ones to partial files, and gives whole, verified files their names in
// the cache. Only counters and events cross to the main thread, which collects them with Take
// after the wake-up function tells it to.
class DownloadSession {
public:
    struct Event {
        enum class Kind { FileBegin, FileFailed };
        Kind kind;
        size_t item;
        std::string error;
    };

    struct Snapshot {
        std::vector<Event> events;
        int64_t bytes = 0;
        int finished = 0;
        bool ended = false;
        bool succeeded = false;
        std::string error;
    };

    // Writes to a partial file go in pieces this large; a small file fits whole.
    static constexpr size_t WriteBufferBytes = size_t(FileCache::ResumeMinBytes);
    // libcurl's receive buffer, the same for every file a slot fetches: an answer of up to 16 KiB
    // and its headers arrive in one read, a large file in few.
    static constexpr long ReceiveBufferBytes = 256 * 1024;

    // `wake` is called from worker threads when something changed and the last Take has seen
    // everything before; it should post one call of Take to the main thread.
    DownloadSession(std::shared_ptr<FileCache> cache, std::shared_ptr<IRemoteServices> remote,
                    std::vector<DownloadItem> items, DownloadOptions options, std::function<void()> wake);
    ~DownloadSession();
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    void Start();
    // Cancels what is in flight (partial files stay for a later resume) and waits for the workers.
    void Stop();
    Snapshot Take();

    const std::vector<DownloadItem>& Items() const { return m_items; }

private:
    // What each file needs while the session runs: a hundred thousand of them are held at once.
    // Error texts are kept apart, for the few files that failed a try.
    struct ItemState {
        int64_t counted = 0;
        int tries = 0;
        bool begun = false;
    };
    struct Transfer;

    void Worker(size_t index, int slots);
    bool SetUp();
    std::optional<size_t> TakeJob();
    // Starts the file in the free slot, which stays free when the file needs no transfer or
    // cannot start.
    void Begin(Transfer& transfer, size_t item, CURLM* multi);
    void FailToBegin(Transfer& transfer, const std::string& error);
    void Finish(Transfer& transfer, int code);
    // Gives a whole, verified file its entry name. Throws std::runtime_error.
    void Enter(Transfer& transfer);
    void Succeed(size_t item);
    void Retry(size_t item, const std::string& url, const std::string& error, bool fatal);
    void FailSession(const std::string& error);
    void Push(Event event);
    void WakeWorkers();
    void Wake();
    void AddBytes(size_t item, int64_t bytes);
    void SetBytes(size_t item, int64_t bytes);
    bool Flush(Transfer& transfer);

    static bool Receive(Transfer& transfer, std::string_view body);

    std::shared_ptr<FileCache> m_cache;
    std::shared_ptr<IRemoteServices> m_remote;
    std::mutex m_remoteMutex;
    std::vector<DownloadItem> m_items;
    std::vector<ItemState> m_states;
    DownloadOptions m_options;
    std::function<void()> m_wake;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;            // the first file no worker took yet
    std::deque<size_t> m_retries; // files to try again, after every first try
    std::unordered_map<size_t, std::string> m_errors;
    size_t m_remaining = 0;
    bool m_failed = false;
    std::string m_error;
    std::vector<Event> m_events;
    int m_runningWorkers = 0;
    bool m_ended = false;
    bool m_setUpDone = false;
    bool m_setUpOk = false;
    bool m_writing = false;

    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_wakePending = false;
    std::atomic<int64_t> m_bytes = 0;
    std::atomic<int> m_finished = 0;

    std::vector<CURLM*> m_multis;
    std::vector<std::thread> m_threads;
};

} // namespace resources
