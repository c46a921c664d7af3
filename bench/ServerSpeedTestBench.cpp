// Wall time of the server speed test on loopback, next to its goals:
//   1. 64 servers, one never answering, 5 s time-out: the test should end within 5% of 5 s.
//   2. 64 answering servers: no slower than `curl --parallel --parallel-max 64` fetching the same
//      probe URLs.
// Usage: ServerSpeedTestBench [--runs N] [--frame-ms MS] [--skip-timeout]

#include "ShareLib/ServerSpeedTester.h"
#include "engine/player/Player.h"
#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using testing_support::Behaviour;
using testing_support::RecordedRequest;
using testing_support::Response;
using testing_support::TestHttpServer;

namespace {

constexpr int ServerCount = 64;
double g_frameMs = 1;

// The servers and the entries that point at them, in the same order. The entries are shared with
// the speed test, while the servers stop with this object, so it must outlive the test or the curl
// run that uses it.
struct Servers {
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    std::shared_ptr<ServerEntryList> entries = std::make_shared<ServerEntryList>();

    // The first silentCount servers never answer; the others reply with status 200.
    explicit Servers(int silentCount) {
        for (int i = 0; i < ServerCount; ++i) {
            // The vector holds pointers, so a server stays at its place in memory when the vector
            // grows.
            auto& server = *servers.emplace_back(std::make_unique<TestHttpServer>());
            server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "ok\n"); });
            if (i < silentCount)
                server.SetBehaviour(Behaviour{.neverAnswer = true});
            auto entry = std::make_shared<ServerEntry>();
            entry->scheme = "http://";
            entry->host = "127.0.0.1";
            entry->port = server.Port();
            // Priorities run from 0 to 63 in the order of the list. The checks in main expect the
            // last entry, index 63, to be chosen.
            entry->priority = i;
            entries->push_back(entry);
        }
    }
};

// Runs frames of the player until the speed test ends; gives the seconds it took.
double TimeSpeedTest(const Servers& servers, int timeoutSeconds, int32_t& chosen) {
    auto start = Clock::now();
    // The test advances while this thread runs the player's frames. The sleep comes before each
    // frame, so an unfinished test costs at least one frame interval, and its end is noticed only
    // after a frame.
    auto task = ServerSpeedTester::SelectFastestAsync(servers.entries, ServerConfig::IsResourceServer, timeoutSeconds, {});
    while (!task.IsCompleted()) {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(g_frameMs));
        engine::Player::Frame();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    chosen = task.Result();
    return seconds;
}

// Runs curl with the arguments; gives the seconds it took.
double TimeCurl(std::vector<std::string> arguments) {
    // execvp wants writable char pointers and a null pointer at the end. They point into the
    // strings of arguments, which is this function's own copy and lives until the child has
    // started curl.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    // The child sends its standard output to /dev/null, so that the text of `curl --version` does
    // not mix with the report. _exit is reached only if curl could not be started; unlike exit, it
    // does not flush the output buffers copied from the parent.
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A failed run would put a meaningless time into the median, so the whole benchmark ends here.
    // An exit code of 127 can mean that curl was not found; -1 is printed when a signal ended it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed (exit %d); install it with scripts/install-deps\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::exit(1);
    }
    return seconds;
}

// `curl --parallel --parallel-max 64` over the same probe URLs.
double TimeParallelCurl(const Servers& servers) {
    // 64 transfers at once match ServerCount, so none has to queue. --fail turns an HTTP error
    // into a failing exit code, which TimeCurl acts on, and the limit of 5 s equals the time-out
    // given to the speed test.
    std::vector<std::string> arguments = {"curl", "--silent", "--no-progress-meter", "--fail", "--parallel",
                                          "--parallel-max", "64", "--max-time", "5"};
    for (auto& server : servers.servers) {
        // curl pairs each -o with one URL, so every URL needs its own.
        arguments.push_back(server->Url(ServerSpeedTester::ProbePath));
        arguments.push_back("-o");
        arguments.push_back("/dev/null");
    }
    return TimeCurl(std::move(arguments));
}

constexpr const char* Usage = "usage: ServerSpeedTestBench [--runs N] [--frame-ms MS] [--skip-timeout]\n"
                              "  --runs N        cold runs of each case, the median is shown (default 21)\n"
                              "  --frame-ms MS   time between the player's frames (default 16.7)\n"
                              "  --skip-timeout  leave out the case with a server that never answers\n";

// Sorts its own copy, so the caller's list keeps its order. With 21 values it takes index 10, the
// middle one; with 4 it takes index 2, the upper of the two in the middle. There must be at least
// one value, which main ensures by running at least once.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 21;
    bool skipTimeout = false;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but comes last fails the i + 1 < argc test and ends in the
        // error branch. Text that is no number reads as 0, which becomes one run.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--frame-ms") && i + 1 < argc)
            g_frameMs = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--skip-timeout"))
            skipTimeout = true;
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "ServerSpeedTestBench: unknown option, or one without its value: '%s'\n%s",
                         argv[i], Usage);
            return 2;
        }
    }
    std::printf("server speed test on loopback: %d servers, frames every %.1f ms\n", ServerCount, g_frameMs);
    bool met = true;

    if (!skipTimeout) {
        Servers servers(1);
        int32_t chosen = -1;
        double seconds = TimeSpeedTest(servers, 5, chosen);
        double ratio = seconds / 5.0;
        // Ending early misses the goal as well, since the silent server should hold the test until
        // the time-out: 5.20 s gives 1.04 and is met, 5.30 s gives 1.06 and is not.
        bool ok = ratio >= 1.0 && ratio <= 1.05 && chosen == ServerCount - 1;
        met = met && ok;
        std::printf("one silent server, 5 s time-out: %.3f s, ratio to 5 s %.4f (goal 1.00..1.05) chosen %d  %s\n",
                    seconds, ratio, chosen, ok ? "met" : "MISSED");
    }

    // Every run on fresh servers (new ports), so neither side reuses a connection: the launcher
    // tests once per update, with cold connections.
    std::vector<double> ours;
    std::vector<double> curl;
    std::vector<double> curlStart;
    int32_t chosen = -1;
    for (int run = 0; run < runs; ++run) {
        Servers servers(0);
        curl.push_back(TimeParallelCurl(servers));
        ours.push_back(TimeSpeedTest(servers, 5, chosen));
        // This starts curl and ends it without a transfer, so its time stands for the start-up
        // share of the parallel run.
        curlStart.push_back(TimeCurl({"curl", "--version"}));
    }
    double oursMedian = Median(ours);
    double curlMedian = Median(curl);
    double ratio = oursMedian / curlMedian;
    bool ok = ratio <= 1.0 && chosen == ServerCount - 1;
    met = met && ok;
    std::printf("64 answering servers, median of %d cold runs: speed test %.2f ms, curl --parallel-max 64 %.2f ms "
                "(of which starting curl %.2f ms), ratio %.3f (goal <= 1)  %s\n",
                runs, oursMedian * 1000, curlMedian * 1000, Median(curlStart) * 1000, ratio, ok ? "met" : "MISSED");
    // With 30 ms for the speed test, 40 ms for curl and 10 ms for its start, this prints 30 / 30 =
    // 1.000, where the ratio above is 0.750. The lower bound keeps the divisor above zero when the
    // start-up median reaches the whole.
    std::printf("  for reference, against curl's transfers alone (its start-up taken off): ratio %.3f\n",
                oursMedian / std::max(1e-6, curlMedian - Median(curlStart)));
    // A missed goal gives exit code 1, so a script can tell it from a wrong option, which gives 2.
    return met ? 0 : 1;
}
