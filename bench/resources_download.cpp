// Driver of bench/resources-download: one update of a package into a cache, as the launcher runs
// it, timed; or the start-up check of a cache of many files. Prints one line of key=value pairs.
//
//   resources_download --base URL --cache DIR --package NAME [--max N]
//   resources_download --startup-check --cache DIR --files COUNT

#include "resources/FileCache.h"
#include "resources/InitializationOperation.h"
#include "resources/RequestPackageVersionOperation.h"
#include "resources/ResourceDownloaderOperation.h"
#include "resources/ResourceManager.h"
#include "resources/UpdatePackageManifestOperation.h"

#include "engine/core/Application.h"
#include "engine/core/Time.h"
#include "engine/player/Player.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

using namespace resources;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gives one address for each file, with no second one to fall back on. The slash is added here, so
// a base that ends in one would get two.
class SameAddress : public IRemoteServices {
public:
    explicit SameAddress(std::string base) : m_base(std::move(base)) {}
    std::vector<std::string> GetUrls(const std::string& fileName) override { return {m_base + "/" + fileName}; }

private:
    std::string m_base;
};

// User and system time of all threads since the process began, so a caller takes the difference of
// two readings. For example, 1 s and 250000 µs of user time with 500000 µs of system time give 1 +
// 0.75 = 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux gives this in KiB. It is the highest value since the process began and does not fall when
// memory is released, so it includes the steps before the download.
long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Frames as the player runs them, without its frame cap, until the operation is done.
bool RunUntilDone(AsyncOperation& operation, double timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!operation.IsDone()) {
        if (Clock::now() > deadline)
            return false;
        engine::Player::Frame();
        // Asked again so that the frame that finishes the operation is not followed by a sleep,
        // which would be added to the measured time.
        if (!operation.IsDone())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// Waits up to 600 s, then reads the status, which counts only once the operation is done. Both
// failures are reported here under the name in what, so callers just stop.
bool Succeeded(AsyncOperation& operation, const char* what) {
    if (!RunUntilDone(operation, 600)) {
        std::fprintf(stderr, "%s did not finish\n", what);
        return false;
    }
    if (operation.Status() != OperationStatus::Succeed) {
        std::fprintf(stderr, "%s failed: %s\n", what, operation.Error().c_str());
        return false;
    }
    return true;
}

// Gives null when the initialisation fails; the message has been printed by then.
std::shared_ptr<ResourcePackage> InitializedPackage(const std::string& name, const std::string& base,
                                                    const fs::path& cache) {
    auto package = ResourceManager::CreatePackage(name);
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(std::make_shared<SameAddress>(base), cache);
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, 1);
    auto init = package->InitializeAsync({std::nullopt, parameters});
    return Succeeded(*init, "initialisation") ? package : nullptr;
}

// The steps depend on each other: the package must be initialised before its version is asked for,
// the version selects the manifest, and the downloader is made once the manifest is in place. A
// step that fails ends the run with 1, before any figures are printed.
int Download(const std::string& base, const fs::path& cache, const std::string& name, int maxInFlight) {
    auto package = InitializedPackage(name, base, cache);
    if (!package)
        return 1;
    auto version = package->RequestPackageVersionAsync();
    if (!Succeeded(*version, "version request"))
        return 1;
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion());
    if (!Succeeded(*manifest, "manifest update"))
        return 1;
    auto downloader = package->CreateResourceDownloader(maxInFlight, 3);
    // Read just before the clock starts, so the processor time of the earlier steps is taken off
    // again.
    double cpuBefore = CpuSeconds();
    auto started = Clock::now();
    downloader->BeginDownload();
    if (!Succeeded(*downloader, "download"))
        return 1;
    // wall and cpu are taken before Destroy and durable after it, from the same start. The gap
    // between wall and durable is therefore what Destroy took, including its wait for the sync.
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    double cpu = CpuSeconds() - cpuBefore;
    ResourceManager::Destroy(); // waits for the sync that makes the cache durable
    double durable = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("files=%d bytes=%lld wall=%.3f cpu=%.3f durable=%.3f peak_kib=%ld\n", downloader->TotalDownloadCount(),
                static_cast<long long>(downloader->TotalDownloadBytes()), wall, cpu, durable, PeakKib());
    return 0;
}

// Fills the cache itself and then initialises a package over it; only the initialisation is timed.
int StartupCheck(const fs::path& cache, int count) {
    FileCache files(cache / "Check");
    // The folders must exist before the loop, as an ofstream does not make them.
    files.EnsureFolders();
    for (int i = 0; i < count; ++i) {
        // The number makes each content different, and with it the hash in the entry's name, so
        // count files arise. Entry 12 holds "file 12", 7 bytes, and both the hash and that size go
        // into its name.
        std::string content = "file " + std::to_string(i);
        // The stream is a temporary that closes at the end of the statement, so the whole content
        // is handed to the system before the check reads it.
        std::ofstream(files.EntryPath(FileCache::EntryName(ContentHash::Of(content), int64_t(content.size())))) << content;
    }
    auto package = ResourceManager::CreatePackage("Check");
    auto parameters =
        FileSystemParameters::CreateCacheFileSystemParameters(std::make_shared<SameAddress>("http://127.0.0.1:9"), cache);
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, 1);
    auto started = Clock::now();
    auto init = package->InitializeAsync({std::nullopt, parameters});
    if (!Succeeded(*init, "initialisation"))
        return 1;
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // The time is worth printing only if the check accepted each file. With 9999 kept of 10000 the
    // run fails instead of reporting a figure for a different amount of work.
    if (init->CheckResult().kept != size_t(count)) {
        std::fprintf(stderr, "kept %zu of %d files\n", init->CheckResult().kept, count);
        return 1;
    }
    std::printf("files=%d check_ms=%.2f\n", count, ms);
    return 0;
}

} // namespace

constexpr const char* Usage = "usage: resources_download --base URL --cache DIR --package NAME [--max N]\n"
                              "       resources_download --startup-check --cache DIR [--files COUNT]\n";

int main(int argc, char** argv) {
    std::string base, name, cache;
    int maxInFlight = 10, files = 10000;
    bool startupCheck = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Moves i on to the value, so the loop does not read it as the next option. An option at
        // the very end gives an empty string; for --cache the test after the loop then prints the
        // usage.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (option == "--base")
            base = value();
        else if (option == "--cache")
            cache = value();
        else if (option == "--package")
            name = value();
        else if (option == "--max")
            maxInFlight = std::stoi(value());
        else if (option == "--files")
            files = std::stoi(value());
        else if (option == "--startup-check")
            startupCheck = true;
        else if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "resources_download: unknown option '%s'\n%s", option.c_str(), Usage);
            return 2;
        }
    }
    // Both modes need the cache folder. The address and the package name matter only for a
    // download, since the start-up check uses its own.
    if (cache.empty() || (!startupCheck && (base.empty() || name.empty()))) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // The application's folders, the clock and the resource manager are set up before either mode
    // creates a package. The data and assets folders lie inside the cache folder, so a run keeps
    // its files in one place.
    engine::Application::Configure(fs::path(cache) / "data", fs::path(cache) / "assets");
    engine::Time::Reset();
    ResourceManager::Initialize();
    int result = startupCheck ? StartupCheck(cache, files) : Download(base, cache, name, maxInFlight);
    // After a successful download this is the second call, because Download destroys the manager
    // itself to time the sync. Where Download failed early, and after the start-up check, it is
    // the first. Destroy therefore has to accept being called again.
    ResourceManager::Destroy();
    return result;
}
