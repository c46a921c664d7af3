/*
 * Sets up a libcurl easy handle for one HTTP exchange, takes in the answer through two callbacks,
 * and turns the way it ended into a result and a sentence for a person. SetUp comes first and
 * clears what the last exchange left, PostForm may then turn the GET into an upload, the owner
 * runs the handle, and Finish is called last. While the handle runs, OnHeader notes the reason
 * phrase and announced length and OnBody counts and passes on the bytes; Classify words its errors
 * from those members. Fail can end the story early: the first failure recorded overrides libcurl's
 * own code in Finish.
 */
#include "engine/net/HttpTransfer.h"

#include "engine/net/NetSettings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <strings.h>

namespace engine {

namespace {

// "host:port" of a URL, or nothing when libcurl cannot read it or it is not http or https.
std::optional<std::string> PlaceOf(const std::string& url, std::string& problem) {
    // Flags of 0 make libcurl demand a scheme, so "host/path" is refused here instead of being
    // guessed as http.
    CURLU* parsed = curl_url();
    CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    std::optional<std::string> place;
    if (code != CURLUE_OK) {
        problem = curl_url_strerror(code);
    } else {
        char* host = nullptr;
        char* port = nullptr;
        char* scheme = nullptr;
        // Each string fetched here is allocated by libcurl and must go back through curl_free,
        // which accepts the nulls left by a part that is absent.
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        if (!scheme || (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0))
            problem = "only http and https addresses are supported";
        else if (host)
            place = std::string(host) + (port ? ":" + std::string(port) : "");
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return place;
}

// Stands in when the server's status line carries no phrase, as in HTTP/2. An unlisted status
// gives an empty view, and Classify then shows the number alone.
std::string_view StandardReason(long status) {
    switch (status) {
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return {};
    }
}

// A size as a person reads it: whole MiB or KiB when it is one, bytes otherwise.
std::string Size(int64_t bytes) {
    // Only exact multiples are shortened, so no figure is rounded: 8388608 gives "8 MiB", 1049600
    // gives "1025 KiB" and 1536 stays "1536 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

// The handle is null when libcurl cannot allocate it; SetUp turns that into a failure, so
// construction itself reports nothing.
HttpTransfer::HttpTransfer() : m_handle(curl_easy_init()) {
    m_errorBuffer[0] = '\0';
}

// The easy handle goes first because it still refers to the form set by PostForm. Both calls
// accept null, which covers a failed handle and a plain GET.
HttpTransfer::~HttpTransfer() {
    curl_easy_cleanup(m_handle);
    curl_mime_free(m_mime);
}

// The fields describing one exchange are reset before anything can fail, so Finish never reports
// an older error. The place and origin are kept on purpose: CheckAddress uses them to skip
// parsing.
bool HttpTransfer::SetUp(const std::string& url, const Options& options, Receiver receiver) {
    m_options = options;
    m_receiver = std::move(receiver);
    m_reason.clear();
    m_announced = -1;
    m_bodyBytes = 0;
    m_failed = false;
    m_failText.clear();
    m_errorBuffer[0] = '\0';
    // Recording the failure with Fail lets the caller go through Finish as usual, which then
    // returns this text without needing a handle.
    if (!m_handle) {
        Fail(WebRequestResult::ConnectionError,
             "The HTTP client could not be set up for " + url + " (out of memory).");
        return false;
    }
    if (!CheckAddress(url))
        return false;
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps this pointer, and the callbacks below keep `this`, so the object must stay at
    // its address while the handle lives; copying is deleted for that reason.
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are limited separately, since CheckAddress sees only the first address and
    // libcurl follows the later ones by itself.
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, UserAgent);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    // Every limit is set, to 0 (none) where Options has none, so a handle set up again keeps
    // nothing of the exchange before.
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, long(std::max(options.timeoutSeconds, 0)));
    // A connect limit of 0 does not mean unlimited: libcurl then applies its built-in one.
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, long(std::max(options.connectTimeoutSeconds, 0)));
    // The speed floor needs both a rate and a duration; with just one of them set, both options go
    // to 0 and the floor is off.
    bool floor = options.lowSpeedBytesPerSecond > 0 && options.lowSpeedSeconds > 0;
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, floor ? long(options.lowSpeedBytesPerSecond) : 0L);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, floor ? long(options.lowSpeedSeconds) : 0L);
    // Refuses an announced length at once; OnBody holds the limit for a body of unknown length.
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::max<int64_t>(options.maxBodyBytes, 0)));
    // A CA file replaces libcurl's bundle file, while its CA folder (the system's store, /etc/ssl/certs)
    // stays in use: the private CA is trusted beside the system's CAs, not instead of them.
    m_caFile = NetSettings::CaFile();
    // The path is held in a member because Classify names the file when libcurl cannot use it.
    // With no file configured the option is left untouched.
    if (!m_caFile.empty())
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, std::max(options.receiveBufferBytes, 0L));
    return true;
}

// Sets the place of `url`, or fails saying why the address cannot be used. An address on the
// origin of the last one checked differs only in its path, which libcurl refuses only for control
// characters and spaces: its place is known without parsing it again.
bool HttpTransfer::CheckAddress(const std::string& url) {
    size_t length = m_origin.size();
    if (length > 0 && url.size() > length && url.compare(0, length, m_origin) == 0 && url[length] == '/' &&
        std::none_of(url.begin() + long(length), url.end(),
                     [](char c) { return (unsigned char)c <= ' ' || c == '\x7f'; }))
        return true;
    // Cleared before parsing, so a refused address, or one without a path, leaves no origin behind
    // and the next address is parsed in full.
    m_origin.clear();
    std::string problem;
    auto place = PlaceOf(url, problem);
    if (!place) {
        Fail(WebRequestResult::ConnectionError, "Invalid address '" + url +
                                                    "': " + (problem.empty() ? "it names no host" : problem) +
                                                    ". Use a full address such as http://host:port/path.");
        return false;
    }
    m_place = *place;
    size_t scheme = url.find("://");
    size_t path = scheme == std::string::npos ? scheme : url.find('/', scheme + 3);
    if (path != std::string::npos)
        m_origin = url.substr(0, path);
    return true;
}

// Must follow SetUp, which switches redirects on; called earlier, its ban on them would be undone.
// The m_post flag makes Classify explain a redirect as an upload that was not stored.
void HttpTransfer::PostForm(const MultipartForm& form) {
    m_post = true;
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Stays owned by this object and is freed in the destructor, since the handle only borrows it.
    m_mime = curl_mime_init(m_handle);
    for (auto& section : form.Sections()) {
        curl_mimepart* part = curl_mime_addpart(m_mime);
        curl_mime_name(part, section.name.c_str());
        // The length is passed explicitly, so binary data with zero bytes is sent whole.
        curl_mime_data(part, reinterpret_cast<const char*>(section.data.data()), section.data.size());
        // A file name makes the part a file upload to the server; without one it is an ordinary
        // form field.
        if (!section.fileName.empty())
            curl_mime_filename(part, section.fileName.c_str());
        if (!section.contentType.empty())
            curl_mime_type(part, section.contentType.c_str());
    }
    // Setting the form is also what changes the request method to POST.
    curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, m_mime);
}

// The first cause wins. When a receiver calls Fail and then returns false, libcurl reports only a
// write error, and the recorded text is the one that says why.
void HttpTransfer::Fail(WebRequestResult result, std::string text) {
    if (m_failed)
        return;
    m_failed = true;
    m_failResult = result;
    m_failText = std::move(text);
}

// libcurl reads any return other than the piece's full length as a refusal and ends the exchange
// with CURLE_WRITE_ERROR, hence the zeros below.
size_t HttpTransfer::OnBody(char* bytes, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<HttpTransfer*>(self);
    size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer.m_handle, CURLINFO_RESPONSE_CODE, &status);
    // Claiming the whole piece discards it while the exchange runs on to its normal end, so
    // Classify gets to report the HTTP status instead of a write error.
    if (status < 200 || status > 299)
        return length;
    int64_t limit = transfer.m_options.maxBodyBytes;
    // Tested before the piece is counted or handed on, so the receiver never gets bytes beyond the
    // limit. With a limit of 100 and 90 taken, a piece of 10 passes and one of 20 is refused
    // whole. A limit of 0 allows only an empty body; this test alone enforces it, as libcurl's own
    // option takes 0 for no limit.
    if (limit >= 0 && transfer.m_bodyBytes + int64_t(length) > limit) {
        transfer.Fail(WebRequestResult::DataProcessingError, "The answer from " + transfer.m_place +
                                                                 " is larger than the limit of " +
                                                                 Size(limit) + "; it was stopped there.");
        return 0;
    }
    // Counted before the receiver runs, so the total includes a piece the receiver then refuses.
    // Without a receiver the bytes are counted and dropped.
    transfer.m_bodyBytes += int64_t(length);
    if (transfer.m_receiver && !transfer.m_receiver(std::string_view(bytes, length)))
        return 0;
    return length;
}

size_t HttpTransfer::OnHeader(char* bytes, size_t size, size_t count, void* self) {
    // Keep the reason phrase and the announced length of the last answer (after redirects and
    // 100 Continue); libcurl does not tell the length yet when it refuses it as too large.
    auto& transfer = *static_cast<HttpTransfer*>(self);
    // libcurl passes one header line per call, with its line ending and without a terminating
    // zero, so it is read as a view of known length.
    std::string_view line(bytes, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // A status line begins a new answer, so the length noted for the previous one is dropped. In
    // "HTTP/1.1 404 Not Found" the spaces are at 8 and 12 and the phrase starts at 13; without a
    // second space the phrase is empty.
    if (line.substr(0, 5) == "HTTP/") {
        size_t code = line.find(' ');
        size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        transfer.m_reason =
            reason == std::string_view::npos ? std::string() : std::string(line.substr(reason + 1));
        transfer.m_announced = -1;
    } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        std::string_view value = line.substr(15);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        // A value that is not a number, or too large for 64 bits, counts as unannounced (-1),
        // which keeps it out of the error texts.
        int64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        transfer.m_announced = error == std::errc() ? length : -1;
    }
    // Returning less than the full length would abort the transfer, so lines of no interest are
    // accepted too.
    return size * count;
}

// Fetches the status even for a recorded failure, so a caller can see, for instance, the 200 of a
// body that was too large. A null handle never gets past the failure branch, because SetUp
// recorded a failure for it.
HttpTransfer::Outcome HttpTransfer::Finish(CURLcode code) {
    Outcome outcome;
    if (m_handle)
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (m_failed) {
        outcome.result = m_failResult;
        outcome.error = m_failText;
        return outcome;
    }
    // After a redirect the error concerns the host that was reached last.
    long redirects = 0;
    curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_COUNT, &redirects);
    char* effective = nullptr;
    // The effective address belongs to the handle and is not freed here. It stays null without a
    // redirect, and the place from SetUp then holds.
    if (redirects > 0)
        curl_easy_getinfo(m_handle, CURLINFO_EFFECTIVE_URL, &effective);
    std::string problem;
    if (auto place = effective ? PlaceOf(effective, problem) : std::nullopt) {
        // The origin must always match the place. If it stayed, the next SetUp on the first host
        // would skip parsing and its errors would name the redirect's host.
        m_place = *place;
        m_origin.clear();
    }
    // Comes after the place is updated, since the texts name it; the result is filled in through
    // the reference.
    outcome.error = Classify(code, outcome.status, outcome.result);
    return outcome;
}

// Gives "512 of 2048 bytes" when the answer announced its length and "512 bytes" when it did not.
std::string HttpTransfer::Received() const {
    std::string text = std::to_string(m_bodyBytes);
    if (m_announced >= 0)
        text += " of " + std::to_string(m_announced);
    return text + " bytes";
}

std::string HttpTransfer::Classify(CURLcode code, long status, WebRequestResult& result) const {
    // CURLE_OK means only that the exchange completed; a 404 arrives here too, so the status
    // decides between success and a protocol error.
    if (code == CURLE_OK) {
        if (status >= 200 && status <= 299) {
            result = WebRequestResult::Success;
            return {};
        }
        result = WebRequestResult::ProtocolError;
        // The server's own phrase is preferred to the standard one, as it may say more.
        std::string reason = m_reason.empty() ? std::string(StandardReason(status)) : m_reason;
        std::string answer = "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
        // A GET ends here with a 3xx only when there was nothing to follow, such as a 304. For an
        // upload, libcurl tells where the redirect would have led, or null if the answer named no
        // address; that string belongs to the handle.
        if (status >= 300 && status <= 399) {
            char* location = nullptr;
            curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
            if (m_post)
                return m_place + " answered the upload with a redirect (" + answer +
                       (location ? " to " + std::string(location) : "") +
                       "); an upload is not sent on to another address, so nothing was stored. "
                       "Check the server address.";
            return answer + " from " + m_place + " without an address to follow.";
        }
        return answer + " from " + m_place;
    }
    // The error buffer holds the specific cause when libcurl wrote one; otherwise the general text
    // for the code is used.
    std::string detail = m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code);
    // The default for the cases below; those that concern the protocol or the data overwrite it.
    result = WebRequestResult::ConnectionError;
    switch (code) {
    // Cutting at the last colon removes the port but keeps an IPv6 address whole: "[::1]:8080"
    // becomes "[::1]".
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Cannot resolve host '" + m_place.substr(0, m_place.rfind(':')) +
               "' (DNS lookup failed). Check the server address and the network.";
    case CURLE_COULDNT_CONNECT: {
        // The system's error number separates a refused connection, where a server or port is
        // wrong, from causes such as an unreachable network. At 0 it says nothing, and libcurl's
        // text is used.
        long osError = 0;
        curl_easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &osError);
        if (osError == ECONNREFUSED)
            return "Cannot connect to " + m_place +
                   ": connection refused. Check that the server is running and the port is right.";
        return "Cannot connect to " + m_place + ": " + (osError ? std::strerror(int(osError)) : detail) + ".";
    }
    case CURLE_OPERATION_TIMEDOUT: {
        // libcurl gives one code for every time limit; which one ran out shows in the timings.
        curl_off_t sentAt = 0;
        curl_off_t total = 0;
        curl_easy_getinfo(m_handle, CURLINFO_PRETRANSFER_TIME_T, &sentAt);
        curl_easy_getinfo(m_handle, CURLINFO_TOTAL_TIME_T, &total);
        int limit = m_options.timeoutSeconds;
        // The timings are in microseconds, and 10 ms of slack allows for a timer that ends
        // slightly early: with a limit of 30 s, 29990000 or more counts as the whole limit.
        bool wholeLimit = limit > 0 && total >= curl_off_t(limit) * 1000000 - 10000;
        bool floor = m_options.lowSpeedBytesPerSecond > 0 && m_options.lowSpeedSeconds > 0;
        // A zero here means the request was never ready to be sent, so the time ran out while
        // connecting. The whole-exchange limit is excluded first, because it can also expire
        // during the connection.
        if (!wholeLimit && sentAt == 0)
            return "Cannot connect to " + m_place + ": " + detail +
                   ". Check the server address and the network.";
        // Once connected and short of the whole limit, an active speed floor is taken as the
        // cause.
        if (!wholeLimit && floor)
            return "The answer from " + m_place + " came slower than " +
                   Size(m_options.lowSpeedBytesPerSecond) + "/s for " +
                   std::to_string(m_options.lowSpeedSeconds) + " s (received " + Received() +
                   "). The server or the network is too slow; try again later or choose another server.";
        // A status of 0 means no answer had begun; otherwise the answer started but was cut off,
        // and the bytes received show how far it got.
        if (limit > 0 && status == 0)
            return "No answer from " + m_place + " within the time-out of " + std::to_string(limit) + " s.";
        if (limit > 0)
            return "The answer from " + m_place + " did not finish within the time-out of " +
                   std::to_string(limit) + " s (received " + Received() + ").";
        return "The connection to " + m_place + " timed out: " + detail + ".";
    }
    case CURLE_GOT_NOTHING:
        return m_place + " closed the connection without answering.";
    case CURLE_PARTIAL_FILE:
        return "The connection to " + m_place + " closed before the whole answer arrived (received " +
               Received() + ").";
    case CURLE_RECV_ERROR:
        return "The connection to " + m_place + " broke while receiving (received " + Received() +
               "): " + detail + ".";
    case CURLE_SEND_ERROR:
        return "The connection to " + m_place + " broke while sending the request: " + detail + ".";
    case CURLE_SSL_CONNECT_ERROR:
        return "Secure connection to " + m_place + " failed: " + detail + ".";
    case CURLE_PEER_FAILED_VERIFICATION: {
        // libcurl tells a certificate for another host apart only in its text.
        if (detail.find("does not match") != std::string::npos)
            return "Secure connection to " + m_place + " refused: its certificate is for another name (" +
                   detail + "). Use the server's name as its certificate gives it.";
        return "Secure connection to " + m_place + " refused: its certificate does not verify (" + detail +
               "). For a server with a certificate of its own CA, start the player with --ca-file.";
    }
    // Concerns the local CA file and not the server's certificate, so the text names the path that
    // SetUp stored.
    case CURLE_SSL_CACERT_BADFILE:
        return "Secure connection to " + m_place + " failed: the CA certificates in " + m_caFile.string() +
               " cannot be used (" + detail + "). Give a PEM file with --ca-file.";
    case CURLE_ABORTED_BY_CALLBACK:
        return "The request to " + m_place + " was cancelled.";
    case CURLE_TOO_MANY_REDIRECTS:
        // A server that keeps redirecting was reached and did answer, so this is not a connection
        // error.
        result = WebRequestResult::ProtocolError;
        return m_place + " redirected more than " + std::to_string(MaxRedirects) +
               " times. Check the server address.";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
        result = WebRequestResult::ProtocolError;
        return m_place + " sent an answer that is not valid HTTP: " + detail + ".";
    // Reached when libcurl itself enforces the limit, usually on the announced length before any
    // body arrives; a body stopped by OnBody has its text from Fail already.
    case CURLE_FILESIZE_EXCEEDED:
        result = WebRequestResult::DataProcessingError;
        return "The answer from " + m_place + " is larger than the limit of " + Size(m_options.maxBodyBytes) +
               (m_announced >= 0 ? " (it announces " + std::to_string(m_announced) + " bytes)" : "") + ".";
    // A write error gets this far only if a callback stopped the exchange without calling Fail, so
    // libcurl's general text is all there is to show.
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_CONTENT_ENCODING:
        result = WebRequestResult::DataProcessingError;
        return "The answer from " + m_place + " could not be taken in: " + detail + ".";
    default:
        return "Request to " + m_place + " failed: " + detail + ".";
    }
}

} // namespace engine
