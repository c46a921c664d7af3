/*
 * Carries out one HTTP request split between two threads. WebRequest is the main thread's side; on
 * sending it creates a WebTransfer, configures its curl handle and submits it to the
 * NetworkThread, where the callbacks gather the answer and Finished turns curl's code into a
 * result and an error text. Both sides share one atomic flag: the outcome is written first, then
 * the flag is set with release order, and readers test it with acquire order before they touch the
 * outcome. Dispose ends a request at any stage and keeps its result, error and status, but not its
 * body.
 */
#include "engine/net/WebRequest.h"

#include "engine/core/MainLoop.h"
#include "engine/net/NetworkThread.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace engine {

// The network thread's side of one request: the curl handle, what arrives, and the outcome.
class WebTransfer final : public NetworkJob {
public:
    explicit WebTransfer(std::shared_ptr<std::atomic<bool>> done) : m_done(std::move(done)), m_handle(curl_easy_init()) {
        // Classify takes a non-empty buffer for a message from libcurl, so it must start out
        // empty.
        m_errorBuffer[0] = '\0';
    }

    ~WebTransfer() override {
        // The easy handle goes first, since it may still refer to the form until then. Freeing a
        // null form is allowed, which covers GET.
        curl_easy_cleanup(m_handle);
        curl_mime_free(m_mime);
    }

    CURL* Handle() const override { return m_handle; }

    // Main thread, before Submit.
    bool Configure(const std::string& url, const std::string& method, const MultipartForm& form, int timeoutSeconds);

    void Finished(CURLcode code) override {
        // Finished and Abort can race on two threads. The lock makes testing the flag and writing
        // the outcome one step, so the first to arrive decides and the other changes nothing.
        std::lock_guard lock(m_mutex);
        if (m_done->load(std::memory_order_relaxed))
            return;
        // Must come before Classify, which tells an HTTP error from a success by this status.
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &responseCode);
        Classify(code);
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

    // Main thread: ends the request before it reached the network.
    void FailAtOnce(std::string text) {
        // No lock is needed here: the transfer has not been submitted, so the network thread does
        // not know it yet.
        result = WebRequestResult::ConnectionError;
        error = std::move(text);
        m_done->store(true, std::memory_order_release);
    }

    const std::string& Place() const { return m_place; }

    // Read by the main thread once done.
    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;
    // Grows on the network thread while the transfer runs, so a reader must see the done flag
    // first.
    std::vector<uint8_t> data;

private:
    static size_t OnBody(char* bytes, size_t size, size_t count, void* self) {
        auto& data = static_cast<WebTransfer*>(self)->data;
        data.insert(data.end(), reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + size * count);
        // A count other than the one handed in would make libcurl end the transfer with
        // CURLE_WRITE_ERROR.
        return size * count;
    }

    static size_t OnHeader(char* bytes, size_t size, size_t count, void* self) {
        // Keep the reason phrase of the last status line (after redirects and 100 Continue).
        std::string_view line(bytes, size * count);
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason starts at 13 and
        // loses its line end. A status line without a reason leaves the text empty, and Classify
        // then falls back on StandardReason.
        if (line.substr(0, 5) == "HTTP/") {
            size_t code = line.find(' ');
            size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
            std::string_view text = reason == std::string_view::npos ? std::string_view() : line.substr(reason + 1);
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                text.remove_suffix(1);
            static_cast<WebTransfer*>(self)->m_reason = std::string(text);
        }
        return size * count;
    }

    void Classify(CURLcode code);
    std::string Received() const;

    // Shared with the WebRequest, its operation and any waiter, so the flag outlives whichever of
    // them goes first.
    std::shared_ptr<std::atomic<bool>> m_done;
    CURL* m_handle;
    curl_mime* m_mime = nullptr;
    std::mutex m_mutex;
    // libcurl keeps a pointer to this buffer, so it has to live as long as the handle.
    char m_errorBuffer[CURL_ERROR_SIZE];
    std::string m_place; // host:port, named in every error text
    std::string m_reason;
    int m_timeoutSeconds = 0;
};

namespace {

// "host:port" of a URL, or nothing when libcurl cannot read it.
std::optional<std::string> PlaceOf(const std::string& url, std::string& problem) {
    CURLU* parsed = curl_url();
    // With no flags set, a text without a scheme is refused instead of being completed by a guess.
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    std::optional<std::string> place;
    if (code != CURLUE_OK) {
        problem = curl_url_strerror(code);
    } else {
        char* host = nullptr;
        char* port = nullptr;
        char* scheme = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        // The flag fills in the scheme's own port when the URL names none, so an http URL for
        // "host" gives "host:80".
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (!scheme || (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0))
            problem = "only http and https addresses are supported";
        else if (host)
            place = std::string(host) + (port ? ":" + std::string(port) : "");
        // The three strings were allocated by libcurl and must go back through curl_free, which
        // accepts null for a part that was not found.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return place;
}

// Stands in for a reason phrase the server did not send, as with HTTP/2, which has none. A status
// not listed gives an empty view, and the error text then shows the number alone.
std::string_view StandardReason(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

} // namespace

// Returns false after ending the request through FailAtOnce, in which case the transfer must not
// be submitted. On true, the handle and the form hold their own copies of the URL and the
// sections.
bool WebTransfer::Configure(const std::string& url, const std::string& method, const MultipartForm& form,
                            int timeoutSeconds) {
    std::string problem;
    auto place = PlaceOf(url, problem);
    if (!place || !m_handle) {
        FailAtOnce("Invalid address '" + url + "': " + (problem.empty() ? "it names no host" : problem) +
                   ". Use a full address such as http://host:port/path.");
        return false;
    }
    m_place = *place;
    m_timeoutSeconds = timeoutSeconds;
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // PlaceOf checked the first URL; the second of these limits also holds for the addresses that
    // redirects lead to.
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, "quenmark-player");
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    // libcurl reads 0 as no limit, so negative values are mapped to it.
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, timeoutSeconds > 0 ? static_cast<long>(timeoutSeconds) : 0L);
    if (method == "POST") {
        m_mime = curl_mime_init(m_handle);
        for (auto& section : form.Sections()) {
            curl_mimepart* part = curl_mime_addpart(m_mime);
            curl_mime_name(part, section.name.c_str());
            // curl_mime_data copies the bytes, which is why SendWebRequest can empty the form
            // straight after this call.
            curl_mime_data(part, reinterpret_cast<const char*>(section.data.data()), section.data.size());
            if (!section.fileName.empty())
                curl_mime_filename(part, section.fileName.c_str());
            if (!section.contentType.empty())
                curl_mime_type(part, section.contentType.c_str());
        }
        // Setting a form makes the request a POST. Without one the handle keeps libcurl's default,
        // GET.
        curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, m_mime);
    }
    return true;
}

std::string WebTransfer::Received() const {
    // Stays negative when the server announced no length. With 512 bytes in, the text is "512 of
    // 2048 bytes" for a known length and "512 bytes" otherwise.
    curl_off_t expected = -1;
    curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    std::string text = std::to_string(data.size());
    if (expected >= 0)
        text += " of " + std::to_string(expected);
    return text + " bytes";
}

// Called from Finished with the lock held, before the done flag is set, so it may write the
// outcome freely.
void WebTransfer::Classify(CURLcode code) {
    // libcurl counts a transfer as OK whatever the status, so HTTP errors have to be picked out
    // here. A 404 gives, for example, "HTTP 404 Not Found from host:8080", and the body received
    // with it stays in data.
    if (code == CURLE_OK && responseCode >= 400) {
        std::string reason = m_reason.empty() ? std::string(StandardReason(responseCode)) : m_reason;
        result = WebRequestResult::ProtocolError;
        error = "HTTP " + std::to_string(responseCode) + (reason.empty() ? "" : " " + reason) + " from " + m_place;
        return;
    }
    if (code == CURLE_OK) {
        result = WebRequestResult::Success;
        return;
    }
    // The buffer holds the more exact message when libcurl wrote one; the text for the code is the
    // fallback.
    std::string detail = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code);
    // The default for the cases below; those that mean a protocol or data error overwrite it.
    result = WebRequestResult::ConnectionError;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        // Cuts the port off at the last colon, because an IPv6 host has colons of its own:
        // "host:8080" becomes "host".
        error = "Cannot resolve host '" + m_place.substr(0, m_place.rfind(':')) +
                "' (DNS lookup failed). Check the server address and the network.";
        break;
    case CURLE_COULDNT_CONNECT: {
        // Stays 0 when the system gave no error number, and libcurl's own message is used then.
        long osError = 0;
        curl_easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &osError);
        if (osError == ECONNREFUSED)
            error = "Cannot connect to " + m_place + ": connection refused. Check that the server is running and the port is right.";
        else
            error = "Cannot connect to " + m_place + ": " + (osError ? std::strerror(static_cast<int>(osError)) : detail) + ".";
        break;
    }
    case CURLE_OPERATION_TIMEDOUT:
        // A status of 0 means that no answer had begun. With a status, the time ran out while the
        // answer was still arriving, so the text adds how much came in.
        if (m_timeoutSeconds > 0 && responseCode == 0)
            error = "No answer from " + m_place + " within the time-out of " + std::to_string(m_timeoutSeconds) + " s.";
        else if (m_timeoutSeconds > 0)
            error = "The answer from " + m_place + " did not finish within the time-out of " +
                    std::to_string(m_timeoutSeconds) + " s (received " + Received() + ").";
        else
            error = "The connection to " + m_place + " timed out: " + detail + ".";
        break;
    case CURLE_GOT_NOTHING:
        error = m_place + " closed the connection without answering.";
        break;
    case CURLE_PARTIAL_FILE:
        error = "The connection to " + m_place + " closed before the whole answer arrived (received " + Received() + ").";
        break;
    case CURLE_RECV_ERROR:
        error = "The connection to " + m_place + " broke while receiving (received " + Received() + "): " + detail + ".";
        break;
    case CURLE_SEND_ERROR:
        error = "The connection to " + m_place + " broke while sending the request: " + detail + ".";
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        error = "Secure connection to " + m_place + " failed: " + detail + ".";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        result = WebRequestResult::ProtocolError;
        error = m_place + " redirected too often: " + detail + ".";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
        result = WebRequestResult::ProtocolError;
        error = m_place + " sent an answer that is not valid HTTP: " + detail + ".";
        break;
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_CONTENT_ENCODING:
        result = WebRequestResult::DataProcessingError;
        error = "The answer from " + m_place + " could not be taken in: " + detail + ".";
        break;
    default:
        error = "Request to " + m_place + " failed: " + detail + ".";
        break;
    }
}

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
    // Set before the address is checked, so a request that fails at once cannot be sent again
    // either.
    m_sent = true;
    // Fetched before the transfer is made: its first use runs curl_global_init, which has to come
    // before curl_easy_init.
    NetworkThread& thread = NetworkThread::Instance();
    m_transfer = std::make_shared<WebTransfer>(m_done);
    // On failure the done flag is already set, so the returned operation is complete and co_await
    // does not suspend.
    if (m_transfer->Configure(m_url, m_method, m_form, m_timeoutSeconds))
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
