// The test programs' main: Google Test's, except that an argument neither Google Test nor Google
// Mock knows ends the run with exit code 2, as in every program of the build, instead of being
// ignored while every test runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* usage = "usage: %s [--gtest_... and --gmock_... options]\n";
    bool help = false;
    for (int i = 1; i < argc; ++i)
        help = help || !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
    if (help)
        std::printf(usage, argv[0]); // Google Test lists its options below and runs no test
    testing::InitGoogleMock(&argc, argv);
    if (!help && argc > 1) {
        std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[1]);
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
