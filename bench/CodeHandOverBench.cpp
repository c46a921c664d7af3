// The runtime's part of the code hand-over: three signed 1 MiB modules, each verified against the
// trusted key and then loaded from memory with its symbols. Prints what verification costs next
// to what loading costs. (Downloads are not part of this.)

#include "runtime/Assembly.h"
#include "runtime/CodeSignature.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Module {
    std::string name;
    std::vector<uint8_t> image;
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> signature;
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
        for (auto name : {"BenchModule1", "BenchModule2", "BenchModule3"})
            loaded.push_back({name, ReadBytes(dir / (std::string(name) + ".so")),
                              ReadBytes(dir / (std::string(name) + ".debug")),
                              ReadBytes(dir / (std::string(name) + ".so.sig"))});
        return loaded;
    }();
    return modules;
}

const std::vector<uint8_t>& TrustedKey() {
    static const std::vector<uint8_t> key = [] {
        auto file = std::filesystem::path(QUENMARK_DEV_KEY_DIR) / "dev.pub";
        auto loaded = runtime::CodeSignature::LoadPublicKey(file);
        if (!loaded)
            throw std::runtime_error("cannot read the public key " + file.string());
        return *loaded;
    }();
    return key;
}

int64_t TotalBytes() {
    int64_t total = 0;
    for (auto& module : Modules())
        total += static_cast<int64_t>(module.image.size());
    return total;
}

void Verify(benchmark::State& state) {
    for (auto _ : state)
        for (auto& module : Modules())
            if (!runtime::CodeSignature::Verify(module.image, module.signature, TrustedKey()))
                state.SkipWithError("a module's signature does not verify");
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void Load(benchmark::State& state) {
    for (auto _ : state)
        for (auto& module : Modules())
            benchmark::DoNotOptimize(runtime::Assembly::Load(module.image, module.symbols));
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void VerifyAndLoad(benchmark::State& state) {
    for (auto _ : state)
        for (auto& module : Modules()) {
            if (!runtime::CodeSignature::Verify(module.image, module.signature, TrustedKey()))
                state.SkipWithError("a module's signature does not verify");
            benchmark::DoNotOptimize(runtime::Assembly::Load(module.image, module.symbols));
        }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// Every load keeps its library and its in-memory files for good, so the loading benchmarks run a
// fixed, modest number of times.
constexpr int LoadIterations = 20;

BENCHMARK(Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Unit(benchmark::kMillisecond)->Iterations(LoadIterations);
BENCHMARK(VerifyAndLoad)->Unit(benchmark::kMillisecond)->Iterations(LoadIterations);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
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
    benchmark::Initialize(&argc, argv);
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
        std::printf("  verification costs %.0f%% of the load (%.0f%% of the whole)\n", 100.0 * verify / load,
                    100.0 * verify / both);
    }
    return 0;
}
