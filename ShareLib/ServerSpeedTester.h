#pragma once

// Probes the servers of a list over HTTP, all at once, and picks the best answering one: preferred
// servers first, then higher priority, then the faster answer. Keeps no state between calls.

#include "ShareLib/ServerConfig.h"
#include "engine/core/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServerSpeedTester {
public:
    struct SpeedTestResult {
        bool success = false;
        float elapsedMs = 0; // from just before the request was created to the frame it was seen done
    };

    using ProgressCallback = std::function<void(const std::string&)>;
    using ServerFilter = std::function<bool(const ServerEntry&)>;

    // The path probed on every server; the content server answers it with 200.
    static constexpr const char* ProbePath = "/probe";

    static constexpr const char* InvalidArgumentsLine =
        "Server speed test not started: it needs a non-empty list of addresses and one server entry per address.";
    static constexpr const char* InvalidArgumentsErrorMessage =
        "ServerSpeedTester::TestUrlsAsync: the address list and the entry list must be present, non-empty and "
        "of the same length";
    static constexpr const char* NoAnswerLine = "No server answered the speed test.";
    static constexpr const char* PreferredGroupText = "preferred";
    static constexpr const char* OtherGroupText = "not preferred";
    static constexpr const char* ProbeFailurePrefix = "No answer from ";
    static constexpr const char* ProbeFailureSeparator = ": ";

    static std::string ProbeStartLine(int32_t position, const std::string& url);
    static std::string ChoiceLine(int32_t position, bool preferred, int32_t priority);
    static std::string ProbeSuccessLine(const std::string& url, float elapsedMs);
    static std::string ProbeFailureLine(const std::string& url, const std::string& error);

    // Probes ProbePath on every entry the filter passes; gives the chosen entry's position in
    // `entries`, or -1 when the list is null or empty, nothing passes the filter or nothing answered.
    static engine::Task<int32_t> SelectFastestAsync(std::shared_ptr<ServerEntryList> entries, ServerFilter filter,
                                                   int32_t timeoutSeconds, ProgressCallback onProgress);
    // Probes `path` under every URL at once; gives the chosen position, or -1 when nothing answered.
    // Fails with std::invalid_argument when a list is null, the URL list is empty or the counts differ.
    static engine::Task<int32_t> TestUrlsAsync(std::shared_ptr<std::vector<std::string>> urls,
                                               std::shared_ptr<ServerEntryList> entries, std::string path,
                                               int32_t timeoutSeconds, ProgressCallback onProgress);
    // One GET of the URL, timed. A time-out of 0 or less sets no time limit.
    static engine::Task<SpeedTestResult> TestUrlAsync(std::string url, int32_t timeoutSeconds,
                                                      ProgressCallback onProgress);
    // scheme + host + (port separator and port when the port is 1000 or more) + "/".
    static std::string BuildProbeBaseUrl(const ServerEntry& entry);
};
