/*
 * Forks the test process, runs the given function in the child and carries its text back through a
 * pipe. The parent reads until the pipe closes, then waits for the child and adds a note if a
 * signal ended it.
 */
#include "tests/support/ChildProcess.h"

#include <exception>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr uid_t Nobody = 65534;

// A write may take only part of the text, so the loop goes on from the first byte not yet written.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

} // namespace

std::string ChildProcess::Run(const std::function<std::string()>& body, bool unprivileged) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "error: cannot make a pipe";
    pid_t child = ::fork();
    if (child < 0)
        return "error: cannot fork";
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        // The groups must go before the user, because a process that has given up root may no
        // longer change them.
        if (unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) {
            result = "error: cannot give up root";
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("error: ") + error.what();
            }
        }
        WriteAll(channel[1], result);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    ssize_t got;
    // The read ends only when no write end is open, which is why the parent closed its own.
    // Reading before waiting lets a result larger than the pipe's buffer through.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        result += " (the child process ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return result;
}

} // namespace testing_support
