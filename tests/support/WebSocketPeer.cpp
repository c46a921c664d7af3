/*
 * Runs a Python script as a child process, with one pipe to its input and one from its output. The
 * constructor waits for the line that names the port, so a peer without an error is ready for
 * connections. Later lines are read through the same buffer, and the destructor ends and reaps the
 * child.
 */
#include "tests/support/WebSocketPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

const char* Python = "/usr/bin/python3"; // Debian's, where python3-websockets lives

std::filesystem::path Script(const std::string& name) {
    return std::filesystem::path(QUENMARK_TEST_SUPPORT_DIR) / name;
}

} // namespace

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& arguments) {
    int input[2], output[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; dup2 clears the flag on its
    // standard input and output. If the child held the writing end of its own input, it would
    // never see that input close.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        m_error = "cannot make pipes";
        return;
    }
    std::string path = Script(script).string();
    std::vector<char*> argv{const_cast<char*>(Python), path.data()};
    // posix_spawn takes mutable char pointers, so the constant arguments are copied; the copies
    // must outlive the call.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    int spawned = posix_spawn(&m_pid, Python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With output[1] still open here, reading would not
    // report the end of output when the child exits.
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (spawned != 0) {
        m_pid = -1;
        m_error = std::string("cannot start ") + Python;
        return;
    }
    // On a wrong or absent line m_pid stays set, so the destructor still ends the child.
    std::string line = ReadLine(10000);
    if (line.rfind("PORT ", 0) != 0) {
        m_error = path + " did not come up (is python3-websockets installed?): '" + line + "'";
        return;
    }
    // Skips the five characters of "PORT ": "PORT 4711" gives 4711.
    m_port = static_cast<uint16_t>(std::atoi(line.c_str() + 5));
}

PeerProcess::~PeerProcess() {
    if (m_input >= 0)
        close(m_input);
    // The check matters: kill with -1 would signal every process the user may signal. The wait is
    // repeated when a signal interrupts it.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_output >= 0)
        close(m_output);
}

// Bytes after the newline stay buffered for the next call: from "PORT 4711\nend\n" the first call
// returns "PORT 4711", the second "end". An empty line looks the same as a timeout.
std::string PeerProcess::ReadLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_buffered.find('\n') == std::string::npos) {
        // The time left is worked out anew each round, so output that trickles in without a
        // newline cannot extend the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd ready{m_output, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char chunk[512];
        ssize_t got = read(m_output, chunk, sizeof chunk);
        if (got <= 0)
            return "";
        m_buffered.append(chunk, static_cast<size_t>(got));
    }
    size_t end = m_buffered.find('\n');
    std::string line = m_buffered.substr(0, end);
    m_buffered.erase(0, end + 1);
    return line;
}

WebSocketPeer::WebSocketPeer() : m_secure(false), m_process("websocket_peer.py", {}) {}

WebSocketPeer::WebSocketPeer(const Tls& tls)
    : m_secure(true),
      m_process("websocket_peer.py", {"--cert", tls.certificate.string(), "--key", tls.key.string()}) {}

std::string WebSocketPeer::Url(const std::string& path, const std::string& host) const {
    return std::string(m_secure ? "wss://" : "ws://") + host + ":" + std::to_string(Port()) + path;
}

WebSocketRawPeer::WebSocketRawPeer(const std::vector<std::string>& mode)
    : m_process("websocket_raw_peer.py", mode) {}

} // namespace testing_support
