/*
 * Reruns the current GoogleTest test alone in a newly spawned copy of the executable and turns the
 * outcome into this test's result. The parent adds a marker to the child's environment, collects
 * the output through a pipe until it ends or time runs out, waits for the child and then judges
 * its status and text. In the child the marker makes the same call return false, so the test body
 * runs there instead of spawning again.
 */
#include "tests/support/FreshProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* ChildMarker = "QUENMARK_FRESH_PROCESS";

} // namespace

bool FreshProcess::RunCurrentTestInChild(std::chrono::seconds timeout) {
    if (std::getenv(ChildMarker))
        return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::string filter = "--gtest_filter=" + name;

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(ChildMarker) + "=1");
    // envp and argv point into the strings of environment, program and filter, so those must not
    // change before the spawn. Both arrays end with a null pointer, as the call requires.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // On Linux this link leads to the running executable, whatever path it was started by.
    std::string program = "/proc/self/exe";
    std::vector<char*> argv = {program.data(), filter.data(), nullptr};

    int output[2];
    if (::pipe(output) != 0) {
        ADD_FAILURE() << "cannot make a pipe for the child test process";
        return true;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[1]);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's own write end is closed next; while it stayed open, read would not see the end
    // of the output even after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        ADD_FAILURE() << "cannot start the child test process: " << std::strerror(spawned);
        return true;
    }

    std::string text;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{output[0], POLLIN, 0};
        // Waits no longer than the time left. A result of 0 goes back to the top of the loop,
        // where the deadline check sets timedOut.
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that no write end is open any more, normally because the child has exited.
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(output[0]);
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    // Needed after a kill too, or the child would remain as a zombie. A wait broken off by a
    // signal is repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The timeout comes first because a killed child would also count as failed. Exit code 0 is
    // not enough at the end: GoogleTest also returns it when the test was skipped, so the OK line
    // with the test's name must be there.
    if (timedOut)
        ADD_FAILURE() << name << " did not finish within " << timeout.count() << " s in its own process:\n"
                      << text;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << name << " failed in its own process:\n" << text;
    else if (text.find("[       OK ] " + name) == std::string::npos)
        ADD_FAILURE() << name << " did not run in its own process:\n" << text;
    return true;
}

} // namespace testing_support
