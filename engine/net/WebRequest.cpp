#include "engine/net/WebRequest.h"

#include "engine/core/MainLoop.h"
#include "engine/net/NetworkThread.h"

#include <mutex>
#include <stdexcept>

namespace engine {

// The network thread's side of one request: the exchange, what arrives, and the outcome.
class WebTransfer final : public NetworkJob {
public:
    explicit WebTransfer(std::shared_ptr<std::atomic<bool>> done) : m_done(std::move(done)) {}

    CURL* Handle() const override { return m_http.Handle(); }

    // Main thread, before Submit. False when the request ended at once (an address that cannot be used).
    bool Configure(const std::string& url, const std::string& method, const MultipartForm& form,
                   const HttpTransfer::Options& options) {
        bool ok = m_http.SetUp(url, options, [this, limit = options.maxBodyBytes](std::string_view bytes) {
            if (data.empty())
                Reserve(limit);
            data.insert(data.end(), bytes.begin(), bytes.end());
            return true;
        });
        if (ok && method == "POST")
            m_http.PostForm(form);
        if (!ok)
            Finished(CURLE_OK);
        return ok;
    }

    void Finished(CURLcode code) override {
        std::lock_guard lock(m_mutex);
        if (m_done->load(std::memory_order_relaxed))
            return;
        HttpTransfer::Outcome outcome = m_http.Finish(code);
        result = outcome.result;
        error = std::move(outcome.error);
        responseCode = outcome.status;
        if (result != WebRequestResult::Success)
            data = {};
        m_done->store(true, std::memory_order_release);
    }

    // Main thread: ends a transfer that has not ended by itself. False when it had already ended.
    bool Abort(const std::string& text) {
        std::lock_guard lock(m_mutex);
        if (m_done->load(std::memory_order_relaxed))
            return false;
        result = WebRequestResult::ConnectionError;
        error = text;
        m_done->store(true, std::memory_order_release);
        return true;
    }

    const std::string& Place() const { return m_http.Place(); }

    // Read by the main thread once done.
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;
    // Grows on the network thread while the transfer runs, so a reader must see the done flag
    // first.
    std::vector<uint8_t> data;

private:
    // Room for the whole body at once, so that it is never copied while it grows (a copy would
    // hold old and new memory at once): its announced length, or the limit when the length is
    // unknown (pages that are never written cost nothing).
    void Reserve(int64_t limit) {
        curl_off_t length = -1;
        curl_easy_getinfo(m_http.Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0)
            data.reserve(size_t(length));
        else if (length < 0 && limit > 0)
            data.reserve(size_t(limit));
    }

    std::shared_ptr<std::atomic<bool>> m_done;
    HttpTransfer m_http;
    std::mutex m_mutex;
};

// WebRequestAsyncOperation -------------------------------------------------------------------------

void WebRequestAsyncOperation::await_suspend(std::coroutine_handle<> handle) const {
    // The condition holds its own reference to the flag, so it can still be tested after the
    // request and its operation are gone.
    MainLoop::ResumeWhen(handle, [done = m_done] { return done->load(std::memory_order_acquire); });
}

// WebRequest ---------------------------------------------------------------------------------------

namespace {
std::atomic<size_t> s_unreleased = 0;
}

size_t WebRequest::UnreleasedCount() { return s_unreleased.load(); }

WebRequest::WebRequest(std::string url, std::string method, MultipartForm form)
    : m_url(std::move(url)), m_method(std::move(method)), m_form(std::move(form)),
      m_done(std::make_shared<std::atomic<bool>>(false)) {
    // The operation gets the same flag, so polling the request and awaiting the operation agree.
    m_operation.m_done = m_done;
    ++s_unreleased;
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    // The constructor is private, so make_shared cannot be used here.
    return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "GET", {}));
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, MultipartForm form) {
    return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "POST", std::move(form)));
}

WebRequest::~WebRequest() { Dispose(); }

WebRequestAsyncOperation& WebRequest::SendWebRequest() {
    if (m_disposed)
        throw std::logic_error("WebRequest::SendWebRequest: the request to " + m_url + " was already released");
    if (m_sent)
        throw std::logic_error("WebRequest::SendWebRequest: the request to " + m_url + " was already sent");
    m_sent = true;
    NetworkThread& thread = NetworkThread::Instance();
    m_transfer = std::make_shared<WebTransfer>(m_done);
    HttpTransfer::Options options;
    options.timeoutSeconds = m_timeoutSeconds;
    options.maxBodyBytes = m_maxResponseBytes;
    if (m_transfer->Configure(m_url, m_method, m_form, options))
        thread.Submit(m_transfer);
    m_form = {};
    return m_operation;
}

WebRequestResult WebRequest::Result() const {
    if (m_transfer)
        return IsDone() ? m_transfer->result : WebRequestResult::InProgress;
    return m_finalResult;
}

std::string WebRequest::Error() const {
    if (m_transfer)
        return IsDone() ? m_transfer->error : std::string();
    return m_finalError;
}

long WebRequest::ResponseCode() const {
    if (m_transfer)
        return IsDone() ? m_transfer->responseCode : 0;
    return m_finalCode;
}

const std::vector<uint8_t>& WebRequest::Data() const {
    static const std::vector<uint8_t> none;
    // The reference points into the transfer, so it must not be used after Dispose.
    return m_transfer && IsDone() ? m_transfer->data : none;
}

void WebRequest::Dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // Reached once per request thanks to the check above, which keeps the count right when the
    // destructor calls Dispose again.
    --s_unreleased;
    m_form = {};
    if (!m_transfer) {
        if (m_sent)
            return;
        // Never sent: nothing to wait for, ever; end it so no waiter hangs.
        m_finalResult = WebRequestResult::ConnectionError;
        m_finalError = "The request to " + m_url + " was released before it was sent.";
        m_done->store(true, std::memory_order_release);
        return;
    }
    // Abort comes first, so a Finished that runs before the cancel arrives finds the flag set and
    // leaves the outcome alone. False means the request had already ended, and there is nothing to
    // cancel.
    if (m_transfer->Abort("The request to " + m_transfer->Place() + " was released before it finished."))
        NetworkThread::Instance().Cancel(m_transfer);
    // The flag is set by now, so the network thread no longer writes these fields and they can be
    // copied without the lock.
    m_finalResult = m_transfer->result;
    m_finalError = m_transfer->error;
    m_finalCode = m_transfer->responseCode;
    // The network thread may still hold the transfer until the cancel arrives; it frees it then.
    m_transfer.reset();
}

} // namespace engine
