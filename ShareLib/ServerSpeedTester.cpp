/*
 * Turns a server list into one choice in three steps, each a coroutine. SelectFastestAsync filters
 * the list and builds a probe URL for each entry that passes; TestUrlsAsync starts one
 * TestUrlAsync per URL, waits for all of them and ranks the answers. The URL list, the entry list
 * and the results run in parallel: position i means the same server in each, so they must be built
 * and read in the same order. Only SelectFastestAsync knows the caller's positions and translates
 * the choice back.
 */
#include "ShareLib/ServerSpeedTester.h"

#include "ShareLib/ServerConfig.h"
#include "engine/core/Time.h"
#include "engine/net/WebRequest.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

// The callback is optional; calling an empty std::function would throw std::bad_function_call.
void Report(const ServerSpeedTester::ProgressCallback& onProgress, const std::string& line) {
    if (onProgress)
        onProgress(line);
}

// Releases the probe's request however the probe ends, an error raised on the way included.
struct RequestRelease {
    std::shared_ptr<engine::WebRequest> request;
    ~RequestRelease() { request->Dispose(); }
};

// Null entries and positions past the end both throw here, so callers can use the reference
// unchecked. It points into the shared entry and is valid only while that entry lives.
const ServerEntry& EntryAt(const ServerEntryList& entries, size_t position) {
    const auto& entry = entries.at(position);
    if (!entry)
        throw std::invalid_argument("ServerSpeedTester: the server entry at position " + std::to_string(position) +
                                    " is missing");
    return *entry;
}

} // namespace

std::string ServerSpeedTester::ProbeStartLine(int32_t position, const std::string& url) {
    return "Probing server " + std::to_string(position) + ": " + url;
}

std::string ServerSpeedTester::ChoiceLine(int32_t position, bool preferred, int32_t priority) {
    return "Chose server " + std::to_string(position) + " (" + (preferred ? PreferredGroupText : OtherGroupText) +
           ", priority " + std::to_string(priority) + ")";
}

std::string ServerSpeedTester::ProbeSuccessLine(const std::string& url, float elapsedMs) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", static_cast<double>(elapsedMs));
    return url + " answered in " + time + " ms";
}

std::string ServerSpeedTester::ProbeFailureLine(const std::string& url, const std::string& error) {
    return ProbeFailurePrefix + url + ProbeFailureSeparator + error;
}

// The closing slash does no harm to the probe: TestUrlsAsync trims it before it joins the path.
std::string ServerSpeedTester::BuildProbeBaseUrl(const ServerEntry& entry) {
    return ServerConfig::GetServerUrl(entry) + "/";
}

engine::Task<int32_t> ServerSpeedTester::SelectFastestAsync(std::shared_ptr<ServerEntryList> entries,
                                                           ServerFilter filter, int32_t timeoutSeconds,
                                                           ProgressCallback onProgress) {
    if (!entries || entries->empty())
        co_return -1;
    auto urls = std::make_shared<std::vector<std::string>>();
    auto tested = std::make_shared<ServerEntryList>();
    // Maps a position among the filtered entries to one in `entries`: when only entries 1 and 3
    // pass, it holds {1, 3}, and a chosen position 1 becomes 3.
    std::vector<int32_t> indexMap;
    for (size_t i = 0; i < entries->size(); ++i) {
        // Checked inside the loop, so an empty list gives -1 even without a filter.
        if (!filter)
            throw std::invalid_argument("ServerSpeedTester::SelectFastestAsync: no server filter given");
        // One missing entry fails the whole selection, before the filter could see it.
        const ServerEntry& entry = EntryAt(*entries, i);
        if (filter(entry)) {
            urls->push_back(BuildProbeBaseUrl(entry));
            tested->push_back((*entries)[i]);
            indexMap.push_back(static_cast<int32_t>(i));
        }
    }
    // TestUrlsAsync treats an empty list as an error, so "nothing passed" has to end here.
    if (tested->empty())
        co_return -1;
    // The server numbers in the progress lines count the filtered list, not `entries`.
    int32_t chosen = co_await TestUrlsAsync(urls, tested, ProbePath, timeoutSeconds, onProgress);
    co_return chosen >= 0 ? indexMap[static_cast<size_t>(chosen)] : -1;
}

engine::Task<int32_t> ServerSpeedTester::TestUrlsAsync(std::shared_ptr<std::vector<std::string>> urls,
                                                      std::shared_ptr<ServerEntryList> entries, std::string path,
                                                      int32_t timeoutSeconds, ProgressCallback onProgress) {
    // The null checks come first because the size checks dereference both lists. The line goes to
    // the progress log before the throw, so it shows there too.
    if (!urls || !entries || urls->empty() || urls->size() != entries->size()) {
        Report(onProgress, InvalidArgumentsLine);
        throw std::invalid_argument(InvalidArgumentsErrorMessage);
    }

    size_t pathStart = path.find_first_not_of('/');
    std::string relativePath = pathStart == std::string::npos ? std::string() : path.substr(pathStart);
    // Every request is created and sent here, in this frame, before anything is awaited.
    std::vector<engine::Task<SpeedTestResult>> probes;
    probes.reserve(urls->size());
    for (size_t i = 0; i < urls->size(); ++i) {
        const std::string& base = (*urls)[i];
        size_t baseEnd = base.find_last_not_of('/');
        std::string probeUrl = (baseEnd == std::string::npos ? std::string() : base.substr(0, baseEnd + 1)) + "/" +
                               relativePath;
        Report(onProgress, ProbeStartLine(static_cast<int32_t>(i), probeUrl));
        probes.push_back(TestUrlAsync(probeUrl, timeoutSeconds, onProgress));
    }
    // The wait lasts as long as the slowest probe, even when a preferred server has already
    // answered.
    std::vector<SpeedTestResult> results = co_await engine::WhenAll(std::move(probes));

    struct Best {
        int32_t index = -1;
        float time = std::numeric_limits<float>::max();
    };
    // The two groups are ranked apart, so priority never counts across them: a preferred server
    // with priority 1 beats another with priority 10.
    Best preferred;
    Best other;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].success)
            continue;
        const ServerEntry& entry = EntryAt(*entries, i);
        Best& best = entry.isPreferred ? preferred : other;
        float time = results[i].elapsedMs;
        // The first answer in a group is taken as it is. After that, priority 5 in 60 ms replaces
        // priority 5 in 80 ms, and priority 7 in 200 ms replaces both. On a full tie the earlier
        // position stays, as the time comparison is strict.
        bool take = best.index == -1;
        if (!take) {
            int32_t bestPriority = EntryAt(*entries, static_cast<size_t>(best.index)).priority;
            take = entry.priority > bestPriority || (entry.priority == bestPriority && best.time > time);
        }
        if (take) {
            best.index = static_cast<int32_t>(i);
            best.time = time;
        }
    }
    int32_t chosen = preferred.index >= 0 ? preferred.index : other.index;
    if (chosen < 0) {
        Report(onProgress, NoAnswerLine);
    } else {
        const ServerEntry& entry = EntryAt(*entries, static_cast<size_t>(chosen));
        Report(onProgress, ChoiceLine(chosen, entry.isPreferred, entry.priority));
    }
    co_return chosen;
}

// An unsuccessful request is a normal result with success false and elapsedMs still 0, so read
// success before the time.
engine::Task<ServerSpeedTester::SpeedTestResult> ServerSpeedTester::TestUrlAsync(std::string url,
                                                                                int32_t timeoutSeconds,
                                                                                ProgressCallback onProgress) {
    SpeedTestResult result;
    // The end is only noticed on a frame, so times are as coarse as the frame rate: at 60 frames a
    // second, differences below about 17 ms may not show.
    float start = engine::Time::RealtimeSinceStartup();
    RequestRelease release{engine::WebRequest::Get(url)};
    engine::WebRequest& request = *release.request;
    request.SetTimeout(timeoutSeconds);
    engine::WebRequestAsyncOperation& operation = request.SendWebRequest();
    // One done-check per frame; the first right away, so a request done at once does not wait.
    while (!operation.IsDone())
        co_await engine::NextFrame();
    if (request.Result() == engine::WebRequestResult::Success) {
        result.success = true;
        result.elapsedMs = (engine::Time::RealtimeSinceStartup() - start) * 1000.0f;
        Report(onProgress, ProbeSuccessLine(url, result.elapsedMs));
    } else {
        Report(onProgress, ProbeFailureLine(url, request.Error()));
    }
    co_return result;
}
