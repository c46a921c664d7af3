// The code hand-over with three signed 1 MiB modules. First the runtime's part: each module
// verified against the trusted key, then loaded from memory with its symbols, so that what
// verification costs shows next to what loading costs. Verification is timed in both forms: the
// signature over the statement that names the file (what the launcher checks), and beside it a
// signature over the image bytes alone, the form the launcher checked before names were signed. Then the
// whole hand-over as the player runs it: the launcher's enter button downloads the modules, signatures and
// symbols from a loopback server, verifies, loads and enters them; once with frames run back to back (the
// work itself) and once at the player's 60 frames a second (what a player waits, each request polled once a
// frame).

#include "bench/BenchmarkCommandLine.h"
#include "Launcher/GameLauncher.h"
#include "engine/core/Application.h"
#include "engine/core/MainLoop.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/player/Player.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "runtime/Assembly.h"
#include "runtime/CodeSignature.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Module {
    std::string name;
    std::vector<uint8_t> image;
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> signature;
    std::vector<uint8_t> bytesOnlySignature;
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string() + "; build the benchmarks with CMake first");
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::vector<Module>& Modules() {
    static const std::vector<Module> modules = [] {
        std::vector<Module> loaded;
        std::filesystem::path dir = QUENMARK_BENCH_MODULES_DIR;
        for (auto& file : GameLauncher::HotUpdateAssemblyNames) {
            std::string name = std::filesystem::path(file).stem().string();
            auto image = ReadBytes(dir / file);
            auto secretKey = runtime::CodeSignature::LoadSecretKey(
                std::filesystem::path(QUENMARK_DEV_KEY_DIR) / "dev.sec");
            if (!secretKey)
                throw std::runtime_error("cannot read the development key");
            std::vector<uint8_t> bytesOnly(crypto_sign_BYTES);
            crypto_sign_detached(bytesOnly.data(), nullptr, image.data(), image.size(), secretKey->data());
            loaded.push_back({file, image, ReadBytes(dir / (name + ".debug")),
                              ReadBytes(dir / (file + ".sig")), bytesOnly});
        }
        return loaded;
    }();
    return modules;
}

const std::vector<std::vector<uint8_t>>& TrustedKeys() {
    static const std::vector<std::vector<uint8_t>> keys = [] {
        auto loaded = runtime::CodeSignature::LoadTrustedKeys(std::filesystem::path(QUENMARK_DEV_KEY_DIR) / "dev.pub");
        if (!loaded)
            throw std::runtime_error(loaded.ErrorMessage());
        return loaded.Value();
    }();
    return keys;
}

bool Verified(const Module& module) {
    auto statement = runtime::CodeSignature::Statement("1.0.0", module.name, module.image);
    return runtime::CodeSignature::Verify(statement, module.signature, TrustedKeys());
}

// Counts the images only, without symbols and signatures, so the throughput figures of all the
// benchmarks rest on the same number of bytes.
int64_t TotalBytes() {
    int64_t total = 0;
    for (auto& module : Modules())
        total += static_cast<int64_t>(module.image.size());
    return total;
}

void Verify(benchmark::State& state) {
    for (auto _ : state)
        for (auto& module : Modules())
            if (!Verified(module))
                state.SkipWithError("a module's signature does not verify");
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void VerifyBytesOnly(benchmark::State& state) {
    const auto& key = TrustedKeys().front();
    for (auto _ : state)
        for (auto& module : Modules())
            if (crypto_sign_verify_detached(module.bytesOnlySignature.data(), module.image.data(),
                                            module.image.size(), key.data()) != 0)
                state.SkipWithError("a module's signature does not verify");
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void Load(benchmark::State& state) {
    // DoNotOptimize keeps the otherwise unused result, so the compiler cannot treat the load as
    // dead work.
    for (auto _ : state)
        for (auto& module : Modules())
            benchmark::DoNotOptimize(runtime::Assembly::Load(module.image, module.symbols));
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void VerifyAndLoad(benchmark::State& state) {
    for (auto _ : state)
        for (auto& module : Modules()) {
            if (!Verified(module))
                state.SkipWithError("a module's signature does not verify");
            benchmark::DoNotOptimize(runtime::Assembly::Load(module.image, module.symbols));
        }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// The launcher screen of the game in an engine of its own, as a successful update leaves it, with
// its code base URL on a loopback server that serves the modules.
class Screen {
public:
    Screen() {
        namespace fs = std::filesystem;
        fs::path root = m_dir.Path();
        fs::path assets = root / "assets";
        fs::path code = root / "site" / "game" / "1.0.0";
        fs::create_directories(code);
        fs::path modules = QUENMARK_BENCH_MODULES_DIR;
        for (auto& file : GameLauncher::HotUpdateAssemblyNames)
            for (auto& served : {file, fs::path(file).stem().string() + ".debug"}) {
                fs::copy_file(modules / served, code / served);
                fs::copy_file(modules / (served + ".sig"), code / (served + ".sig"));
            }
        fs::create_directories(assets / "StreamingAssets" / "CodeSigning");
        fs::copy_file(fs::path(QUENMARK_DEV_KEY_DIR) / "dev.pub",
                      assets / "StreamingAssets" / "CodeSigning" / "trusted.pub");
        testing_support::WriteFile(
            assets / "UI" / "Launcher.uxml",
            testing_support::ReadFile(fs::path(QUENMARK_BUILD_ASSETS_DIR) / "UI" / "Launcher.uxml"));
        testing_support::WriteFile(
            assets / "Scenes" / "Launch.scene.json",
            R"({"objects": [{"name": "Launcher", "components": [)"
            R"({"type": "UIDocument", "fields": {"source": "UI/Launcher.uxml"}}, {"type": "GameLauncher"}]}]})");
        fs::create_directories(root / "data");
        engine::Application::Configure(root / "data", assets);
        engine::PlayerPrefs::Open(root / "data" / engine::PlayerPrefs::FileName);
        if (!engine::SceneManager::LoadSceneNow("Launch"))
            throw std::runtime_error("the benchmark's launch scene did not load");
        launcher = engine::SceneManager::Objects().at(0)->GetComponent<GameLauncher>().Get();
        engine::Player::Frame();
        m_server.ServeDirectory(root / "site");
        launcher->codeBaseUrl = m_server.BaseUrl() + "/game/1.0.0";
    }

    // One press of enter, frames run until the hand-over has ended; false when it did not enter.
    bool Enter(int framesPerSecond, int& frames) {
        // A rate of 0 gives an interval of zero: the due time never moves past the start, so no
        // frame sleeps. A rate of 60 gives about 16.7 ms.
        auto frameTime = std::chrono::duration<double>(framesPerSecond > 0 ? 1.0 / framesPerSecond : 0.0);
        auto nextFrame = std::chrono::steady_clock::now();
        // A hand-over that entered leaves the button disabled, so it must be enabled again before
        // the next click.
        launcher->enterButton->SetEnabled(true);
        launcher->enterButton->Click();
        frames = 0;
        // Waiters on the main loop mean the hand-over is still under way; each frame gives them a
        // chance to go on.
        while (engine::MainLoop::HasWaiters()) {
            // Due times advance from the start, not from the end of the last frame, so delays do
            // not add up. With frames due at 16.7 and 33.3 ms, a first frame that takes 25 ms ends
            // at 41.7 ms, and the second follows without a sleep.
            nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(frameTime);
            std::this_thread::sleep_until(nextFrame);
            engine::Player::Frame();
            ++frames;
        }
        // The disabled button is the sign of success; an enabled one means the hand-over ended
        // without entering.
        return !launcher->enterButton->EnabledSelf();
    }

    std::shared_ptr<GameLauncher> launcher;

private:
    // Declared before the server and so destroyed after it: the served folder exists as long as
    // the server does.
    testing_support::TempDir m_dir;
    testing_support::TestHttpServer m_server;
};

// Built on first use and shared by both hand-over benchmarks, so the engine is configured once per
// process. A run that filters them out never builds it.
Screen& TheScreen() {
    static Screen screen;
    return screen;
}

void HandOver(benchmark::State& state) {
    int framesPerSecond = static_cast<int>(state.range(0));
    int frames = 0;
    int64_t totalFrames = 0;
    for (auto _ : state) {
        if (!TheScreen().Enter(framesPerSecond, frames)) {
            state.SkipWithError(
                ("the hand-over did not enter: " + TheScreen().launcher->statusLabel->Text()).c_str());
            break;
        }
        totalFrames += frames;
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(totalFrames), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// Every load keeps its library and its in-memory files for good, so the loading benchmarks run a
// fixed, modest number of times.
constexpr int LoadIterations = 20;
// Both counts are also part of the result names main looks up ("iterations:20", "iterations:10").
// Change one without those texts and the summary lines silently disappear.
constexpr int PacedHandOvers = 10;

BENCHMARK(VerifyBytesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(LoadIterations);
BENCHMARK(VerifyAndLoad)->Unit(benchmark::kMillisecond)->Iterations(LoadIterations);
BENCHMARK(HandOver)->Unit(benchmark::kMillisecond)->Arg(0)->Iterations(LoadIterations)->UseRealTime();
BENCHMARK(HandOver)->Unit(benchmark::kMillisecond)->Arg(60)->Iterations(PacedHandOvers)->UseRealTime();

// Prints the usual console table and keeps the times main needs for its summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The time is per iteration in the unit of the run, milliseconds for every benchmark
        // registered above. A failed run leaves no entry, and a repeated name overwrites the
        // earlier time.
        for (auto& run : runs)
            if (!run.error_occurred)
                milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
};

} // namespace

int main(int argc, char** argv) {
    // Room for the descriptors of every module loaded during the run.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const char* usage = "usage: CodeHandOverBench [--benchmark_... options of Google Benchmark]\n"
                        "Times verifying, loading and entering three signed 1 MiB code modules.\n";
    if (!ReadBenchmarkCommandLine("CodeHandOverBench", usage, argc, argv))
        return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& ms = reporter.milliseconds;
    if (ms.count("Verify") && ms.count("Load/iterations:20") && ms.count("VerifyAndLoad/iterations:20")) {
        double verify = ms["Verify"], load = ms["Load/iterations:20"],
               both = ms["VerifyAndLoad/iterations:20"];
        std::printf("\nHand-over, runtime part, %zu modules, %.2f MiB in all:\n", Modules().size(),
                    static_cast<double>(TotalBytes()) / (1024.0 * 1024.0));
        std::printf("  verify %.3f ms, load %.3f ms, verify and load %.3f ms\n", verify, load, both);
        if (ms.count("VerifyBytesOnly"))
            std::printf(
                "  verification of the statement naming each file %.3f ms, of the bytes alone %.3f ms "
                "(ratio %.2f)\n",
                verify, ms["VerifyBytesOnly"], verify / ms["VerifyBytesOnly"]);
        std::printf("  verification costs %.0f%% of the load (%.0f%% of the whole)\n", 100.0 * verify / load,
                    100.0 * verify / both);
    }
    if (ms.count("HandOver/0/iterations:20/real_time") && ms.count("HandOver/60/iterations:10/real_time"))
        std::printf(
            "Whole hand-over from loopback (download, verify, load, enter): %.3f ms with frames back to "
            "back, %.3f ms at 60 frames a second\n",
            ms["HandOver/0/iterations:20/real_time"], ms["HandOver/60/iterations:10/real_time"]);
    return 0;
}
