#include "resources/DownloadSession.h"

#include "engine/net/HttpTransfer.h"
#include "resources/PackageNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace resources {

namespace {

// Keeps one decimal place: 1572864 bytes give "1.5 MiB".
std::string Mib(int64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

// Two downloads a worker: while one waits for its answer the other is being written. Every thread
// more makes small files cost more CPU (the kernel's work per file costs more across cores): for
// 5 000 of 16 KiB from nginx on loopback, seven workers in place of five took a tenth more CPU and
// finished about as soon; four took a twentieth less and a tenth more time.
int WorkerCount(int maxInFlight) {
    int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(std::min((maxInFlight + 1) / 2, cores / 2), 1, 8);
}

// The first byte of the part a 206 answer carries (its Content-Range), or -1.
int64_t RangeStart(CURL* handle) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return -1;
    std::string_view value = header->value;
    if (!value.starts_with("bytes "))
        return -1;
    int64_t start = 0;
    size_t i = 6;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        start = start * 10 + (value[i] - '0');
    return i > 6 ? start : -1;
}

} // namespace

// One slot of a worker: its easy handle carries file after file, and its buffer stays for the next.
struct DownloadSession::Transfer {
    explicit Transfer(DownloadSession& owner) : session(owner) {
        if (http.Handle())
            curl_easy_setopt(http.Handle(), CURLOPT_PRIVATE, this);
    }
    ~Transfer() { CloseFile(); }

    void CloseFile() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // A small file: held in memory until verified, then stored at once.
    bool Whole() const { return expectedSize < FileCache::ResumeMinBytes; }
    // Our own reason to end the transfer, given before the body callback refuses the bytes.
    void Fail(std::string text) { http.Fail(engine::WebRequestResult::DataProcessingError, std::move(text)); }

    DownloadSession& session;
    engine::HttpTransfer http;
    bool active = false; // in the multi handle
    size_t item = 0;
    int fd = -1;
    std::string url;
    std::string entry;
    std::string temp; // the partial file
    int64_t expectedSize = 0;
    int64_t resumeFrom = 0; // bytes already in the file when the request was sent
    int64_t offset = 0;     // bytes in the file, written or buffered
    ContentHasher hasher;
    std::vector<char> buffer; // as large as the largest file of the slot needed, up to WriteBufferBytes
    size_t bufferLimit = 0;   // what this file uses of it
    size_t buffered = 0;
    bool statusChecked = false;
    bool fatal = false;   // no further try can succeed (disk full, cache not writable)
    bool discard = false; // the partial file holds bad data
};

DownloadSession::DownloadSession(std::shared_ptr<FileCache> cache, std::shared_ptr<IRemoteServices> remote,
                                 std::vector<DownloadItem> items, DownloadOptions options,
                                 std::function<void()> wake)
    : m_cache(std::move(cache)), m_remote(std::move(remote)), m_items(std::move(items)),
      m_states(m_items.size()), m_options(options), m_wake(std::move(wake)) {
    m_options.maxInFlight = std::max(1, m_options.maxInFlight);
    m_options.tries = std::max(1, m_options.tries);
    m_options.stallSeconds = std::max(1, m_options.stallSeconds);
}

// The workers are joined first, because they use the multi handles until they return and take
// their easy handles out before that.
DownloadSession::~DownloadSession() {
    Stop();
    for (CURLM* multi : m_multis)
        curl_multi_cleanup(multi);
}

void DownloadSession::Start() {
    {
        std::lock_guard lock(m_mutex);
        m_remaining = m_items.size();
    }
    int workers = WorkerCount(m_options.maxInFlight);
    m_runningWorkers = workers;
    for (int i = 0; i < workers; ++i) {
        CURLM* multi = curl_multi_init();
        int slots = m_options.maxInFlight / workers + (i < m_options.maxInFlight % workers ? 1 : 0);
        // Connections, not only transfers, are capped: a worker never holds more than its share open.
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(slots));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, long(slots));
        m_multis.push_back(multi);
    }
    for (int i = 0; i < workers; ++i) {
        int slots = m_options.maxInFlight / workers + (i < m_options.maxInFlight % workers ? 1 : 0);
        m_threads.emplace_back([this, i, slots] { Worker(size_t(i), slots); });
    }
}

// Sets the flag, then ends both kinds of waiting so that the workers see it soon. A repeated call
// finds no joinable thread and returns. It must not run on a worker thread, and so not inside the
// wake function, as that thread would wait for itself.
void DownloadSession::Stop() {
    m_stop = true;
    WakeWorkers();
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.join();
}

DownloadSession::Snapshot DownloadSession::Take() {
    // Cleared before the state is read: a change that comes during the copy then causes another
    // wake-up instead of being lost.
    m_wakePending = false;
    Snapshot snapshot;
    std::lock_guard lock(m_mutex);
    snapshot.events.swap(m_events);
    snapshot.bytes = m_bytes.load();
    snapshot.finished = m_finished.load();
    snapshot.ended = m_ended;
    // A cancelled session ends with items remaining, so it reports no success although error may
    // be empty.
    snapshot.succeeded = m_ended && !m_failed && m_remaining == 0;
    snapshot.error = m_error;
    return snapshot;
}

// Worker threads ------------------------------------------------------------------------------------

bool DownloadSession::SetUp() {
    // Every worker calls this. The first one does the work with the mutex held; the others wait
    // here and then read the same result, so no item is touched before the cache is ready.
    std::unique_lock lock(m_mutex);
    if (!m_setUpDone) {
        m_setUpDone = true;
        try {
            m_cache->EnsureFolders();
            m_cache->BeginWriting();
            // Set once BeginWriting has returned, so that the last worker calls EndWriting only to
            // match a successful begin.
            m_writing = true;
            m_setUpOk = true;
        } catch (const std::exception& error) {
            // Done in place because FailSession would lock m_mutex a second time.
            m_failed = true;
            m_error = error.what();
            m_stop = true;
        }
    }
    return m_setUpOk;
}

void DownloadSession::Worker(size_t index, int slotCount) {
    CURLM* multi = m_multis[index];
    std::vector<std::unique_ptr<Transfer>> slots;
    for (int i = 0; i < slotCount; ++i)
        slots.push_back(std::make_unique<Transfer>(*this));
    if (SetUp()) {
        while (!m_stop) {
            bool jobsLeft = true;
            int active = 0;
            for (auto& transfer : slots) {
                while (jobsLeft && !transfer->active && !m_stop) {
                    auto job = TakeJob();
                    jobsLeft = job.has_value();
                    if (jobsLeft)
                        Begin(*transfer, *job, multi);
                }
                active += transfer->active;
            }
            if (active == 0) {
                std::unique_lock lock(m_mutex);
                if (m_remaining == 0 || m_stop)
                    break;
                if (m_next == m_items.size() && m_retries.empty())
                    m_changed.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            bool finishedAny = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                Transfer* transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                CURLcode code = message->data.result;
                curl_multi_remove_handle(multi, message->easy_handle);
                Finish(*transfer, code);
                finishedAny = true;
            }
            if (!finishedAny)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
    // Cancelled: keep what arrived so far for a later resume.
    for (auto& transfer : slots) {
        if (!transfer->active)
            continue;
        curl_multi_remove_handle(multi, transfer->http.Handle());
        if (!transfer->discard)
            Flush(*transfer);
    }
    slots.clear();

    std::lock_guard lock(m_mutex);
    if (--m_runningWorkers > 0)
        return;
    if (m_writing)
        m_cache->EndWriting();
    m_ended = true;
    Wake();
}

std::optional<size_t> DownloadSession::TakeJob() {
    std::lock_guard lock(m_mutex);
    if (m_next < m_items.size())
        return m_next++;
    if (m_retries.empty())
        return std::nullopt;
    size_t item = m_retries.front();
    m_retries.pop_front();
    return item;
}

void DownloadSession::FailToBegin(Transfer& transfer, const std::string& error) {
    transfer.CloseFile();
    Retry(transfer.item, "", error, true);
}

void DownloadSession::Begin(Transfer& transfer, size_t item, CURLM* multi) {
    const DownloadItem& file = m_items[item];
    ItemState& state = m_states[item];
    if (!state.begun) {
        state.begun = true;
        Push({Event::Kind::FileBegin, item, {}});
    }
    transfer.item = item;
    std::vector<std::string> urls;
    {
        std::lock_guard lock(m_remoteMutex);
        urls = m_remote->GetUrls(PackageNames::UrlPath(file.name));
    }
    if (urls.empty())
        return FailToBegin(transfer, "the remote services gave no address for it");

    transfer.url = std::move(urls[size_t(state.tries) % urls.size()]);
    transfer.expectedSize = file.size;
    transfer.buffered = 0;
    transfer.statusChecked = transfer.fatal = transfer.discard = false;
    transfer.hasher.Reset();
    transfer.entry = FileCache::EntryName(file.hash, file.size);
    transfer.bufferLimit = size_t(std::clamp<int64_t>(file.size, 1, int64_t(WriteBufferBytes)));
    if (transfer.buffer.size() < transfer.bufferLimit)
        transfer.buffer.resize(transfer.bufferLimit);
    int64_t have = 0;
    if (!transfer.Whole()) {
        transfer.temp = m_cache->EntryFile(transfer.entry) + ".part";
        const char* temp = transfer.temp.c_str();
        // Never through a link: a partial file replaced by one would have us append to whatever it
        // points at, outside the cache. A link in its place is removed and the download starts afresh.
        // Mostly there is no partial file yet: a new one is known to be empty.
        transfer.fd = m_cache->OpenInFiles(transfer.temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
        bool fresh = transfer.fd >= 0;
        if (!fresh && errno == EEXIST) {
            transfer.fd = open(temp, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (transfer.fd < 0 && errno == ELOOP && unlink(temp) == 0)
                transfer.fd = open(temp, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        }
        if (transfer.fd < 0)
            return FailToBegin(transfer, "cannot write " + transfer.temp + ": " + std::strerror(errno));

        // A partial file from an earlier try or run is resumed when it is large enough to be worth
        // it; its bytes are hashed again, since the hash covers the whole file.
        // One call gives the size of what an earlier try left and puts the writes after it.
        have = fresh ? 0 : std::max<int64_t>(0, lseek(transfer.fd, 0, SEEK_END));
        bool keep = have > 0 && have <= file.size && (have >= FileCache::ResumeMinBytes || have == file.size);
        if (keep) {
            int64_t hashed = 0;
            while (hashed < have) {
                ssize_t got = pread(transfer.fd, transfer.buffer.data(),
                                    size_t(std::min<int64_t>(int64_t(transfer.bufferLimit), have - hashed)), hashed);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                transfer.hasher.Update(transfer.buffer.data(), size_t(got));
                hashed += got;
            }
            keep = hashed == have;
        }
        if (!keep) {
            transfer.hasher.Reset();
            if (have > 0 && (ftruncate(transfer.fd, 0) != 0 || lseek(transfer.fd, 0, SEEK_SET) != 0))
                return FailToBegin(transfer, "cannot write " + transfer.temp + ": " + std::strerror(errno));
            have = 0;
        }
    }
    transfer.resumeFrom = have;
    transfer.offset = have;
    SetBytes(item, have);

    if (have == file.size) {
        // Nothing left to fetch: an empty file, or a whole one left by an earlier run.
        if (transfer.hasher.Digest() == file.hash) {
            transfer.CloseFile();
            try {
                Enter(transfer);
            } catch (const std::exception& error) {
                Retry(item, "", error.what(), true);
                return;
            }
            Succeed(item);
            return;
        }
        if (file.size == 0 || ftruncate(transfer.fd, 0) != 0) {
            transfer.CloseFile();
            Retry(item, "", "its content does not match the manifest's hash " + file.hash.ToHex(),
                  file.size == 0);
            return;
        }
        lseek(transfer.fd, 0, SEEK_SET);
        transfer.hasher.Reset();
        transfer.resumeFrom = transfer.offset = 0;
        SetBytes(item, 0);
    }

    engine::HttpTransfer::Options options;
    options.connectTimeoutSeconds = std::min(m_options.stallSeconds, 10);
    options.lowSpeedBytesPerSecond = m_options.lowSpeedBytesPerSecond;
    options.lowSpeedSeconds = m_options.stallSeconds;
    options.receiveBufferBytes = ReceiveBufferBytes;
    Transfer* raw = &transfer;
    if (!transfer.http.SetUp(transfer.url, options,
                             [raw](std::string_view bytes) { return Receive(*raw, bytes); })) {
        transfer.CloseFile();
        Retry(item, transfer.url, transfer.http.Finish(CURLE_OK).error, true);
        return;
    }
    // The handle keeps its options from file to file: a range is set, or cleared, every time.
    curl_easy_setopt(transfer.http.Handle(), CURLOPT_RANGE,
                     have > 0 ? (std::to_string(have) + "-").c_str() : nullptr);
    curl_multi_add_handle(multi, transfer.http.Handle());
    transfer.active = true;
}

bool DownloadSession::Receive(Transfer& transfer, std::string_view body) {
    DownloadSession& session = transfer.session;
    const char* data = body.data();
    size_t bytes = body.size();
    if (!transfer.statusChecked) {
        transfer.statusChecked = true;
        long status = 0;
        CURL* handle = transfer.http.Handle();
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206) {
            int64_t start = RangeStart(handle);
            if (transfer.resumeFrom == 0 || start != transfer.resumeFrom) {
                transfer.Fail("the server answered with a part starting at byte " + std::to_string(start) +
                              " when byte " + std::to_string(transfer.resumeFrom) + " was asked for");
                transfer.discard = true;
                return false;
            }
        } else if (status == 200) {
            if (transfer.offset > 0) {
                // The server ignored the range and sends the whole file.
                if (ftruncate(transfer.fd, 0) != 0 || lseek(transfer.fd, 0, SEEK_SET) != 0) {
                    transfer.Fail(std::string("cannot rewrite the partial file: ") + std::strerror(errno));
                    transfer.fatal = true;
                    return false;
                }
                transfer.hasher.Reset();
                transfer.offset = transfer.resumeFrom = 0;
                session.SetBytes(transfer.item, 0);
            }
            curl_off_t length = -1;
            curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0 && length != transfer.expectedSize) {
                transfer.Fail("the server announces " + std::to_string(length) +
                              " bytes, the manifest lists " + std::to_string(transfer.expectedSize));
                return false;
            }
        } else {
            transfer.Fail("the server answered HTTP " + std::to_string(status) + " without the file");
            return false;
        }
    }
    if (transfer.offset + int64_t(bytes) > transfer.expectedSize) {
        transfer.Fail("the server sent more than the " + std::to_string(transfer.expectedSize) +
                      " bytes the manifest lists");
        transfer.discard = true;
        return false;
    }
    transfer.hasher.Update(data, bytes);
    size_t room = transfer.bufferLimit - transfer.buffered;
    if (bytes > room && !session.Flush(transfer))
        return false;
    if (bytes >= transfer.bufferLimit && !transfer.Whole()) {
        transfer.buffered = 0;
        std::string_view rest(data, bytes);
        while (!rest.empty()) {
            ssize_t written = write(transfer.fd, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                transfer.Fail(std::string("cannot write the download: ") + std::strerror(errno));
                transfer.fatal = true;
                return false;
            }
            rest.remove_prefix(size_t(written));
        }
    } else {
        memcpy(transfer.buffer.data() + transfer.buffered, data, bytes);
        transfer.buffered += bytes;
    }
    transfer.offset += int64_t(bytes);
    session.AddBytes(transfer.item, int64_t(bytes));
    return true;
}

bool DownloadSession::Flush(Transfer& transfer) {
    if (transfer.Whole())
        return true; // stays in memory until it is verified
    size_t done = 0;
    while (done < transfer.buffered) {
        ssize_t written = write(transfer.fd, transfer.buffer.data() + done, transfer.buffered - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            transfer.Fail(FileCache::CannotWrite(transfer.temp, errno));
            transfer.fatal = true;
            transfer.buffered = 0;
            return false;
        }
        done += size_t(written);
    }
    transfer.buffered = 0;
    return true;
}

void DownloadSession::Finish(Transfer& transfer, int code) {
    transfer.active = false;
    size_t item = transfer.item;
    const DownloadItem& file = m_items[item];
    if (!transfer.discard)
        Flush(transfer);
    transfer.CloseFile();
    std::string error = transfer.http.Finish(CURLcode(code)).error;
    if (error.empty() && transfer.offset != file.size)
        error = "the connection ended after " + std::to_string(transfer.offset) + " of " +
                std::to_string(file.size) + " bytes";
    if (error.empty()) {
        ContentHash actual = transfer.hasher.Digest();
        if (!(actual == file.hash)) {
            error = "its content does not match the manifest's hash (expected " + file.hash.ToHex() +
                    ", got " + actual.ToHex() + ")";
            transfer.discard = true;
        }
    }
    if (error.empty()) {
        try {
            Enter(transfer);
        } catch (const std::exception& enterError) {
            Retry(item, "", enterError.what(), true);
            return;
        }
        Succeed(item);
        return;
    }
    int64_t kept = transfer.Whole() ? 0 : transfer.offset;
    if (transfer.discard && !transfer.Whole()) {
        unlink(transfer.temp.c_str());
        kept = 0;
    }
    SetBytes(item, kept);
    Retry(item, transfer.url, error, transfer.fatal);
}

void DownloadSession::Enter(Transfer& transfer) {
    if (transfer.Whole())
        m_cache->Store(transfer.entry, {transfer.buffer.data(), transfer.buffered});
    else
        m_cache->Commit(transfer.entry);
}

void DownloadSession::Succeed(size_t item) {
    SetBytes(item, m_items[item].size);
    m_finished.fetch_add(1);
    Wake();
    std::lock_guard lock(m_mutex);
    m_errors.erase(item); // what earlier tries met is no longer needed
    if (--m_remaining == 0) {
        m_changed.notify_all();
        for (CURLM* multi : m_multis)
            curl_multi_wakeup(multi);
    }
}

void DownloadSession::Retry(size_t item, const std::string& url, const std::string& error, bool fatal) {
    ItemState& state = m_states[item];
    ++state.tries;
    bool again = !fatal && state.tries < m_options.tries;
    std::string errors;
    {
        std::lock_guard lock(m_mutex);
        std::string& kept = m_errors[item];
        kept += (kept.empty() ? "" : "; ") + ("try " + std::to_string(state.tries)) +
                (url.empty() ? "" : " from " + url) + ": " + error;
        if (again) {
            m_retries.push_back(item);
        } else {
            errors = std::move(kept);
            m_errors.erase(item);
        }
    }
    if (again) {
        WakeWorkers();
        return;
    }
    const DownloadItem& file = m_items[item];
    std::string message = "Cannot download '" + file.name + "' (" + Mib(file.size) + ") after " +
                          std::to_string(state.tries) + (state.tries == 1 ? " try: " : " tries: ") + errors;
    Push({Event::Kind::FileFailed, item, message});
    FailSession(message);
}

// Only the first error is kept; workers that fail while the session is stopping do not replace it.
void DownloadSession::FailSession(const std::string& error) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_failed) {
            m_failed = true;
            m_error = error;
        }
    }
    m_stop = true;
    WakeWorkers();
}

void DownloadSession::Push(Event event) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    Wake();
}

// Idle workers wait on m_changed and busy ones in curl_multi_poll, so both have to be woken.
// curl_multi_wakeup is made to be called from other threads.
void DownloadSession::WakeWorkers() {
    m_changed.notify_all();
    for (CURLM* multi : m_multis)
        curl_multi_wakeup(multi);
}

// The first change after a Take calls m_wake; later ones find the flag set and do nothing, so a
// stream of chunks does not flood the main thread.
void DownloadSession::Wake() {
    if (!m_wakePending.exchange(true))
        m_wake();
}

void DownloadSession::AddBytes(size_t item, int64_t bytes) {
    m_states[item].counted += bytes;
    m_bytes.fetch_add(bytes);
    Wake();
}

// Moves the total by the difference, so m_bytes stays the sum of the counted fields: an item at 3
// MiB that starts over adds -3 MiB. The total can therefore go down.
void DownloadSession::SetBytes(size_t item, int64_t bytes) {
    ItemState& state = m_states[item];
    m_bytes.fetch_add(bytes - state.counted);
    state.counted = bytes;
    Wake();
}

} // namespace resources
