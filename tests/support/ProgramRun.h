#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// What a program of the build printed and how it ended.
struct ProgramRun {
    int exitCode = -1; // -1: it did not end normally or could not start
    std::string out;
    std::string err;

    // A whole line of standard output.
    bool HasLine(const std::string& line) const;
};

// The build's bin folder: QUENMARK_BIN as ctest sets it, else the folder the build was configured with.
std::filesystem::path BinDir();

// Runs a program of the build's bin folder (or the one an absolute path names) with the arguments
// (no shell between), waits for it and gives what it printed. Its output goes through files in
// `scratch`, which must exist. A program still running after `timeout` is killed (exit code -1).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& scratch,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5));

} // namespace testing_support
