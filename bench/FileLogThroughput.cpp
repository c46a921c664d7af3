// The file log's throughput next to a plain loop that opens, appends and closes the same entries
// without the engine log in between, with one and with eight threads. Prints entries per second
// and their ratio (goal: at least 0.9).

#include "ShareLib/FileLogger.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "tests/support/EngineFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Entries in one timed run, shared out among the threads: one thread appends all 40000, eight
// append 40000 / 8 = 5000 each. Both thread counts divide it without a remainder, which main
// relies on when it divides TotalEntries by the seconds.
constexpr int TotalEntries = 40000;
constexpr int Rounds = 5;

std::string Message(int thread, int index) {
    return "Downloading bundle " + std::to_string(index) + " of thread " + std::to_string(thread) +
           " from http://res.quenmark.example/code/1.0.0";
}

// The time runs from before the first thread is made until the last one is joined, so starting the
// threads counts for both sides alike. The body gets its thread's index and its share of the
// entries.
template <typename Body> double SecondsForThreads(int threads, Body body) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes t while earlier workers run. The
    // body is shared by reference, which holds because all workers are joined before it goes out
    // of scope.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { body(t, TotalEntries / threads); });
    for (auto& worker : workers)
        worker.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Made before the clock starts, so formatting the text is in neither figure. Each thread reads
// only its own row.
std::vector<std::vector<std::string>> Messages(int threads) {
    std::vector<std::vector<std::string>> messages(threads);
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < TotalEntries / threads; ++i)
            messages[t].push_back(Message(t, i));
    return messages;
}

// Removing the old log first keeps a round from appending to the entries of the one before. Init
// and Shutdown lie outside the measured seconds, which cover the Info calls and the threads.
double FileLogSeconds(const std::filesystem::path& folder, int threads) {
    std::filesystem::remove(folder / FileLogger::LogFileName);
    auto messages = Messages(threads);
    FileLogger::Init();
    double seconds = SecondsForThreads(threads, [&](int thread, int count) {
        for (int i = 0; i < count; ++i)
            engine::Log::Info(messages[thread][i]);
    });
    FileLogger::Shutdown();
    return seconds;
}

// The same entries, made beforehand, each appended with its own open, write and close.
double PlainSeconds(const std::filesystem::path& folder, int threads) {
    auto file = (folder / "plain.log").string();
    std::filesystem::remove(file);
    auto entries = Messages(threads);
    for (auto& perThread : entries)
        for (auto& entry : perThread)
            entry = "[2026-01-01 12:00:00.000] [Log] " + entry + "\r\n--------\r\n";
    // One lock held over open, write and close, so the appends run one at a time even with eight
    // threads.
    std::mutex lock;
    return SecondsForThreads(threads, [&](int thread, int count) {
        for (int i = 0; i < count; ++i) {
            auto& entry = entries[thread][i];
            std::lock_guard guard(lock);
            int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                continue;
            if (::write(fd, entry.data(), entry.size()) < 0)
                std::perror("write");
            ::close(fd);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: FileLogThroughput\n"
        "Appends entries through the file log and through a plain loop, with 1 and 8 threads,\n"
        "and prints entries per second and their ratio.\n";
    if (argc > 1) {
        bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
        if (!help)
            std::fprintf(stderr, "FileLogThroughput: unknown option '%s'\n", argv[1]);
        std::fputs(usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    testing_support::TempDir dir;
    engine::Application::Configure(dir.Path(), dir.Path());
    std::printf("%-10s %16s %16s %8s\n", "threads", "file log (1/s)", "plain loop (1/s)", "ratio");
    for (int threads : {1, 8}) {
        // The start value is larger than any real run, so the first round replaces it. The
        // quickest round counts, as it was disturbed least by other work on the machine.
        double fileLog = 1e9, plain = 1e9;
        for (int round = 0; round < Rounds; ++round) {
            fileLog = std::min(fileLog, FileLogSeconds(dir.Path(), threads));
            plain = std::min(plain, PlainSeconds(dir.Path(), threads));
        }
        // Both sides write the same number of entries, so the seconds turned round give the ratio
        // of the rates: 0.20 s plain and 0.25 s through the log are 200000 and 160000 entries per
        // second, ratio 0.80. Missing the goal adds a note to the row but leaves the exit code at
        // 0.
        double ratio = plain / fileLog;
        std::printf("%-10d %16.0f %16.0f %8.2f%s\n", threads, TotalEntries / fileLog, TotalEntries / plain, ratio,
                    ratio >= 0.9 ? "" : "  (below the goal of 0.9)");
    }
    return 0;
}
