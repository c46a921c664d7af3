/*
 * Starts `openssl s_server` as a child and learns its port from what it prints. The certificates
 * are made first, and the server starts only if that worked. The child's standard output comes
 * back through a pipe, which Start reads until the port is known, the pipe ends or ten seconds
 * pass. A port of 0 afterwards means failure, with the reason in m_error.
 */
#include "tests/support/OpensslServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

OpensslServer::OpensslServer(const std::filesystem::path& folder) : m_certificates(folder) {
    m_error = m_certificates.error;
    if (m_error.empty())
        Start();
}

OpensslServer::~OpensslServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

void OpensslServer::Start() {
    int output[2];
    if (pipe(output) != 0) {
        m_error = "cannot make a pipe for openssl";
        return;
    }
    // Made before the fork, so the child only has to pass on ready pointers.
    std::string certificate = m_certificates.serverCertificate.string();
    std::string key = m_certificates.serverKey.string();
    m_pid = fork();
    if (m_pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
               certificate.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // Were the parent to keep its write end, read would never report the end of the pipe after the
    // child is gone.
    close(output[1]);
    m_output = output[0]; // kept open: a write of the server must not meet a closed pipe
    // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string printed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_port == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{m_output, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t got = read(m_output, buffer, sizeof buffer);
        if (got <= 0)
            break;
        printed.append(buffer, size_t(got));
        size_t at = printed.find("ACCEPT 127.0.0.1:");
        size_t end = at == std::string::npos ? at : printed.find('\n', at);
        if (end != std::string::npos)
            m_port = uint16_t(std::stoi(printed.substr(at + 17, end - at - 17)));
    }
    if (m_port == 0)
        m_error = "openssl s_server did not start: " + printed;
}

} // namespace testing_support
