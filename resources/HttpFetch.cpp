#include "resources/HttpFetch.h"

#include <curl/curl.h>

#include <algorithm>

namespace resources {

namespace {

struct FetchState {
    std::string body;
    int64_t maxBytes;
    bool tooLarge = false;
    std::stop_token stop;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<FetchState*>(user);
    size_t bytes = size * count;
    if (int64_t(state.body.size() + bytes) > state.maxBytes) {
        state.tooLarge = true;
        return 0;
    }
    state.body.append(data, bytes);
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<FetchState*>(user)->stop.stop_requested() ? 1 : 0;
}

} // namespace

HttpFetch::Result HttpFetch::Get(const std::string& url, int timeoutSeconds, int64_t maxBytes,
                                 std::stop_token stop) {
    Result result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = url + ": the HTTP client could not be set up";
        return result;
    }
    FetchState state{{}, maxBytes, false, std::move(stop)};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    long seconds = std::max(1, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(seconds, 10L));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);

    if (state.tooLarge) {
        result.error = url + ": the answer is larger than " + std::to_string(maxBytes) + " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.error = url + ": no complete answer within " + std::to_string(seconds) + " s";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = url + ": cancelled";
    } else if (code != CURLE_OK) {
        result.error = url + ": " + (errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    } else if (result.status != 200) {
        std::string excerpt = Excerpt(state.body);
        result.error = url + ": the server answered HTTP " + std::to_string(result.status) +
                       (excerpt.empty() ? "" : " (" + excerpt + ")");
    } else {
        result.ok = true;
        result.body = std::move(state.body);
    }
    return result;
}

std::string HttpFetch::Excerpt(const std::string& body) {
    std::string excerpt;
    for (char c : body) {
        if (excerpt.size() >= 120)
            break;
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            excerpt += c;
    }
    while (!excerpt.empty() && excerpt.back() == ' ')
        excerpt.pop_back();
    return excerpt;
}

} // namespace resources
