// Reading a manifest of 100 000 files with every check (goal: 50 ms or less), next to parsing the
// same text into a JSON tree with nlohmann::json alone, which the manifest reader used before.

#include "bench/BenchmarkCommandLine.h"
#include "resources/PackageManifest.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

using namespace resources;

namespace {

const std::string& ManifestText() {
    static const std::string text = [] {
        PackageManifest manifest;
        manifest.package = "Main";
        manifest.version = "1.0.0";
        for (int i = 0; i < 100000; ++i) {
            std::string name =
                "content/folder" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".bundle";
            manifest.files.push_back({name, 4096 + i, ContentHash::Of(name)});
        }
        // As the launcher holds it: with room after the text, so the reader takes it in place.
        std::string json = manifest.ToJson();
        json.reserve(json.size() + PackageManifest::JsonPadding);
        return json;
    }();
    return text;
}

void ReadManifestWithEveryCheck(benchmark::State& state) {
    const std::string& text = ManifestText();
    for (auto _ : state)
        benchmark::DoNotOptimize(PackageManifest::FromJson(text, text.capacity() - text.size()));
    state.SetBytesProcessed(int64_t(state.iterations() * ManifestText().size()));
}

void ParseIntoAJsonTreeOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(ManifestText()));
    state.SetBytesProcessed(int64_t(state.iterations() * ManifestText().size()));
}

} // namespace

BENCHMARK(ReadManifestWithEveryCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseIntoAJsonTreeOnly)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
    const char* usage = "usage: ManifestParseBench [--benchmark_... options of Google Benchmark]\n"
                        "Times reading a manifest of 100 000 files.\n";
    if (!ReadBenchmarkCommandLine("ManifestParseBench", usage, argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
