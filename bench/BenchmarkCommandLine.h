#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

// Reads a Google Benchmark program's command line as every program of the build does: --help gives
// the usage on stdout (Google Benchmark adds its own options and ends the run), an unknown option
// is named. False when the program should end with exit 2.
inline bool ReadBenchmarkCommandLine(const char* program, const char* usage, int& argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usage, stdout);
            argv[i] = const_cast<char*>("--help");
        }
    benchmark::Initialize(&argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[1], usage);
        return false;
    }
    return true;
}
