/*
 * Fetches one address into a string by running an HttpTransfer on the calling thread. The body
 * grows in the write callback, while the progress callback polls the stop token, and the outcome
 * decides whether the body or an error is returned.
 */
#include "resources/HttpFetch.h"

#include "engine/net/HttpTransfer.h"

#include <algorithm>

namespace resources {

namespace {

// libcurl aborts the transfer when this returns anything but 0.
int OnProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

} // namespace

engine::Result<std::string> HttpFetch::Get(const std::string& url, int timeoutSeconds, int64_t maxBytes,
                                           std::stop_token stop, size_t spareBytes) {
    engine::HttpTransfer transfer;
    engine::HttpTransfer::Options options;
    options.timeoutSeconds = std::max(1, timeoutSeconds);
    // A timeout of 60 gives 10 seconds to connect; one of 0 is raised to 1 and gives 1.
    options.connectTimeoutSeconds = std::min(options.timeoutSeconds, 10);
    options.maxBodyBytes = maxBytes;
    std::string body;
    CURLcode code = CURLE_OK;
    if (transfer.SetUp(url, options, [&](std::string_view bytes) {
            curl_off_t announced = -1;
            // Only the first piece finds the body empty, so room is reserved once. A length above
            // maxBytes reserves nothing.
            if (body.empty() &&
                curl_easy_getinfo(transfer.Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > 0 && (maxBytes < 0 || announced <= maxBytes))
                body.reserve(size_t(announced) + spareBytes);
            body.append(bytes);
            return true;
        })) {
        curl_easy_setopt(transfer.Handle(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(transfer.Handle(), CURLOPT_XFERINFODATA, &stop);
        code = curl_easy_perform(transfer.Handle());
    }
    engine::HttpTransfer::Outcome outcome = transfer.Finish(code);
    if (outcome.result != engine::WebRequestResult::Success)
        return engine::Error{url + ": " + outcome.error};
    return body;
}

} // namespace resources
