#include "tests/support/OpensslServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace testing_support {

OpensslServer::OpensslServer(const std::filesystem::path& folder) {
    if (MakeCertificates(folder))
        Start(folder);
}

OpensslServer::~OpensslServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
}

bool OpensslServer::MakeCertificates(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    m_caFile = folder / "ca.pem";
    m_otherCaFile = folder / "other-ca.pem";
    auto at = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
    std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string commands[] = {
        "openssl req -x509" + key + " -keyout " + at("ca.key") + " -out " + at("ca.pem") +
            " -days 2 -subj '/CN=Quenmark Test CA'",
        "openssl req -x509" + key + " -keyout " + at("other-ca.key") + " -out " + at("other-ca.pem") +
            " -days 2 -subj '/CN=Quenmark Other CA'",
        "openssl req" + key + " -keyout " + at("server.key") + " -out " + at("server.csr") +
            " -subj '/CN=localhost'",
        "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > " + at("server.ext"),
        "openssl x509 -req -in " + at("server.csr") + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
            " -CAcreateserial -days 2 -extfile " + at("server.ext") + " -out " + at("server.pem"),
    };
    for (auto& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            m_error = "openssl failed: " + command;
            return false;
        }
    }
    return true;
}

void OpensslServer::Start(const std::filesystem::path& folder) {
    int output[2];
    if (pipe(output) != 0) {
        m_error = "cannot make a pipe for openssl";
        return;
    }
    std::string certificate = (folder / "server.pem").string();
    std::string key = (folder / "server.key").string();
    m_pid = fork();
    if (m_pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert",
               certificate.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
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
