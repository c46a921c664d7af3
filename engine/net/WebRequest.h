#pragma once

// HTTP requests as game code makes them: create, set a time-out, send, poll the done flag once per
// frame (or co_await the send operation), then read the result, the error text and the body.
// Every transfer runs on the one network thread (NetworkThread); only the done flag crosses over.
// The exchange itself is an HttpTransfer: its set-up (redirects, user agent, TLS) and its error texts.

#include "engine/net/HttpTransfer.h"
#include "engine/net/MultipartForm.h"

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// The send operation of one request. co_await resumes on the main thread at the first frame at
// which the request is done; it does not suspend when the request is done already.
class WebRequestAsyncOperation {
public:
    bool IsDone() const { return m_done && m_done->load(std::memory_order_acquire); }

    bool await_ready() const { return IsDone(); }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}

private:
    friend class WebRequest;
    std::shared_ptr<const std::atomic<bool>> m_done;
};

class WebRequest {
public:
    // A GET request whose body is received into memory.
    static std::shared_ptr<WebRequest> Get(std::string url);
    // A multipart/form-data POST of the form's sections.
    static std::shared_ptr<WebRequest> Post(std::string url, MultipartForm form);

    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // The whole request's time limit in whole seconds; 0 or less means none. Set before sending.
    void SetTimeout(int seconds) { m_timeoutSeconds = seconds; }
    int Timeout() const { return m_timeoutSeconds; }
    // The largest body taken into memory; a larger answer, or one that announces more, ends the
    // request at once as a data-processing error. Below 0 means no limit. Set before sending.
    void SetMaxResponseBytes(int64_t bytes) { m_maxResponseBytes = bytes; }

    // Starts the transfer. Throws std::logic_error when sent twice or after Dispose.
    WebRequestAsyncOperation& SendWebRequest();

    bool IsDone() const { return m_operation.IsDone(); }
    WebRequestResult Result() const;
    // What went wrong, for a person: the host and what happened. Empty on success.
    std::string Error() const;
    // The HTTP status of the answer; 0 when none arrived.
    long ResponseCode() const;
    // The received body; empty until done and after Dispose.
    const std::vector<uint8_t>& Data() const;
    const std::string& Url() const { return m_url; }

    // Frees the request. One still in flight is cancelled on the network thread and ends as a
    // connection error, so whoever waits for it resumes.
    void Dispose();

    // Requests made and not yet released, over the whole process: shows a request that is held on
    // to after its work is done.
    static size_t UnreleasedCount();

private:
    WebRequest(std::string url, std::string method, MultipartForm form);

    std::string m_url;
    std::string m_method;
    MultipartForm m_form;
    int m_timeoutSeconds = 0;
    int64_t m_maxResponseBytes = -1;
    bool m_sent = false;
    bool m_disposed = false;
    std::shared_ptr<class WebTransfer> m_transfer;
    std::shared_ptr<std::atomic<bool>> m_done;
    WebRequestAsyncOperation m_operation;
    // What the request ended with, kept once the transfer is gone.
    WebRequestResult m_finalResult = WebRequestResult::InProgress;
    std::string m_finalError;
    long m_finalCode = 0;
};

} // namespace engine
