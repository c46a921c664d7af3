#pragma once

// One HTTP exchange on a libcurl easy handle, set up the way every part of the player talks HTTP:
// the web requests on the network thread, the resource manager's fetches and its downloader's
// workers. Whoever owns it runs the handle (easy or multi interface); this class only sets it up
// and tells afterwards how it went.
//
// Set-up, the same for all: http and https only; one user agent; the system's trust store for
// TLS, with the CA file of NetSettings beside it; the time limits of Options. A GET follows up to
// MaxRedirects redirects. A POST follows none: libcurl would resend a redirected POST as a GET
// without its body, so the upload would look done although nothing was stored; a redirect answer
// to a POST is a protocol error instead.
//
// The body of a 2xx answer goes to the receiver piece by piece; the body of any other answer is
// dropped (its status says what went wrong). A body larger than Options.maxBodyBytes, or one whose
// Content-Length announces more, ends the exchange at once.
//
// Finish turns the end of the exchange into a WebRequestResult and an error text for a person:
// the host, the cause and what to do about it.
//
// One HttpTransfer can carry GETs one after another: SetUp again once the last one finished. Its
// easy handle is kept, with its buffers and the addresses it has checked; connections stay in the
// pool of the multi handle that runs them.

#include "engine/net/MultipartForm.h"

#include <curl/curl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class WebRequestResult {
    InProgress = 0,
    Success = 1,
    ConnectionError = 2,     // no connection, DNS failure, time-out, too slow, connection broken
    ProtocolError = 3,       // every HTTP error status, a redirect that is not followed, too many redirects
    DataProcessingError = 4, // the answer arrived but could not be taken in (too large, not writable)
};

class HttpTransfer {
public:
    static constexpr long MaxRedirects = 10;
    static constexpr const char* UserAgent = "quenmark-player";

    struct Options {
        int timeoutSeconds = 0;        // the whole exchange; 0 or less: no limit
        int connectTimeoutSeconds = 0; // 0: libcurl's own
        // An exchange that moves fewer than lowSpeedBytesPerSecond for lowSpeedSeconds in a row
        // fails; 0 turns the floor off.
        int64_t lowSpeedBytesPerSecond = 0;
        int lowSpeedSeconds = 0;
        int64_t maxBodyBytes = -1;   // below 0: no limit
        long receiveBufferBytes = 0; // 0: libcurl's own; the same each time a handle is set up again
    };

    // Takes the next piece of a 2xx body. Returning false ends the exchange; call Fail first to
    // say why.
    using Receiver = std::function<bool(std::string_view bytes)>;

    struct Outcome {
        WebRequestResult result = WebRequestResult::InProgress;
        std::string error; // empty on success
        long status = 0;   // the HTTP status of the last answer; 0 when none arrived
    };

    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // A GET of `url`. False when the address cannot be used; Finish then says why.
    bool SetUp(const std::string& url, const Options& options, Receiver receiver);
    // Makes the exchange a multipart/form-data POST of the form. After SetUp; the form's bytes are
    // copied. A handle that carried a POST is not set up again.
    void PostForm(const MultipartForm& form);

    CURL* Handle() const { return m_handle; }
    // host:port of the address, named by every error text.
    const std::string& Place() const { return m_place; }

    // Ends the exchange with this result and text, whatever libcurl reports afterwards.
    void Fail(WebRequestResult result, std::string text);

    // Once the exchange ended with libcurl's `code`.
    Outcome Finish(CURLcode code);

private:
    static size_t OnBody(char* bytes, size_t size, size_t count, void* self);
    static size_t OnHeader(char* bytes, size_t size, size_t count, void* self);
    std::string Classify(CURLcode code, long status, WebRequestResult& result) const;
    std::string Received() const;
    bool CheckAddress(const std::string& url);

    CURL* m_handle;
    curl_mime* m_mime = nullptr;
    Options m_options;
    Receiver m_receiver;
    bool m_post = false;
    std::string m_place;
    std::string m_origin; // the last address checked up to its path; m_place is its place
    std::filesystem::path m_caFile;
    std::string m_reason;     // reason phrase of the last status line
    int64_t m_announced = -1; // its Content-Length
    int64_t m_bodyBytes = 0;
    bool m_failed = false;
    WebRequestResult m_failResult = WebRequestResult::InProgress;
    std::string m_failText;
    char m_errorBuffer[CURL_ERROR_SIZE];
};

} // namespace engine
