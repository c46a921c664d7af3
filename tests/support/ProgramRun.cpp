/*
 * Starts a built program with posix_spawn, lets it write to two files in the scratch folder, and
 * polls for its end until the deadline. The files are read back only after the child has been
 * reaped, so much output cannot block it the way a full pipe would. A failed start returns early
 * with the reason in err.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/EngineFixture.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace testing_support {

bool ProgramRun::HasLine(const std::string& line) const {
    // The newline put in front lets the first line match like any other. With out "a\nb", "a" is
    // found but "b" is not, because its closing newline is missing.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

std::filesystem::path BinDir() {
    const char* bin = std::getenv("QUENMARK_BIN");
    // An empty QUENMARK_BIN counts as unset.
    return bin && *bin ? std::filesystem::path(bin) : std::filesystem::path(QUENMARK_BIN_DIR);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& scratch, std::chrono::milliseconds timeout) {
    static int s_runs = 0;
    auto name = std::filesystem::path(program).filename().string();
    // The running number keeps the files of repeated runs apart: tool-1.out, then tool-2.out.
    std::string stem = (scratch / (name + "-" + std::to_string(++s_runs))).string();
    std::string outFile = stem + ".out";
    std::string errFile = stem + ".err";

    std::vector<std::string> args = {(BinDir() / program).string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // argv points into the strings of args, so args must be complete here and stay unchanged until
    // the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ProgramRun run;
    if (spawned != 0) {
        run.err = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return run;
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
            waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A program that a signal ended has no exit code and gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    if (timedOut)
        run.err += "\n(killed: still running after " + std::to_string(timeout.count()) + " ms)";
    return run;
}

} // namespace testing_support
