/*
 * Runs an installed nginx as a child process for the time a test needs it. Start writes a
 * configuration into the work folder, spawns nginx with it and polls the port until a connection
 * succeeds or the child ends. The process id ties Start to the destructor: a positive value means
 * there is a child still to be stopped and reaped. The rate limit is read while the configuration
 * is written, so it has to be set earlier.
 */
#include "tests/support/NginxServer.h"

#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

// Looks in fixed places only, in this order; PATH is not searched.
std::string NginxServer::FindNginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    return {};
}

NginxServer::NginxServer(const fs::path& root, const fs::path& workFolder)
    : m_root(root), m_work(workFolder) {}

NginxServer::~NginxServer() {
    // The check matters: kill with -1 would signal every process this user may signal. The wait
    // then reaps the child, so that no zombie stays behind.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool NginxServer::Start() {
    std::string nginx = FindNginx();
    if (nginx.empty()) {
        m_error = "nginx is not installed";
        return false;
    }
    m_port = TestHttpServer::RefusedPort();
    // nginx makes the last folder of each temp path itself, but not the parents.
    fs::create_directories(m_work / "temp");
    std::string work = m_work.string();
    // "daemon off" keeps the master in the spawned process, so m_pid stays the process to watch
    // and stop. The log, pid and temp paths replace built-in defaults that may need other rights.
    WriteFile(m_work / "nginx.conf",
              "daemon off;\nworker_processes 2;\npid " + work + "/nginx.pid;\nerror_log " + work +
                  "/error.log;\nevents { worker_connections 512; }\nhttp {\n  access_log " + work +
                  "/access.log;\n  client_body_temp_path " + work + "/temp/body;\n  proxy_temp_path " + work +
                  "/temp/proxy;\n  fastcgi_temp_path " + work + "/temp/fastcgi;\n  uwsgi_temp_path " + work +
                  "/temp/uwsgi;\n  scgi_temp_path " + work +
                  "/temp/scgi;\n  default_type application/octet-stream;\n  sendfile on;\n"
                  "  keepalive_requests 100000;\n  server {\n    listen 127.0.0.1:" +
                  std::to_string(m_port) + ";\n    root " + m_root.string() + ";\n" +
                  (m_rateLimit > 0
                       ? "    limit_rate " + std::to_string(m_rateLimit) + ";\n    sendfile_max_chunk 64k;\n"
                       : "") +
                  "  }\n}\n");
    std::string conf = (m_work / "nginx.conf").string();
    std::string errorLog = (m_work / "error.log").string();
    // With -e, errors met before the configuration is read also go to the log that Start quotes on
    // failure.
    std::vector<std::string> arguments = {nginx, "-p", work, "-c", conf, "-e", errorLog};
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        m_error = "cannot start " + nginx;
        return false;
    }
    // 500 rounds with pauses of 10 ms make the 5 s named in the error below.
    for (int i = 0; i < 500; ++i) {
        if (Accepts(m_port))
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child is reaped by now and its id may be reused, so the destructor must not
            // signal it.
            m_pid = -1;
            m_error = "nginx ended at start: " + ReadFile(m_work / "error.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child still runs here; m_pid keeps its value and the destructor ends it.
    m_error = "nginx did not listen on port " + std::to_string(m_port) + " within 5 s";
    return false;
}

std::string NginxServer::AccessLog() const {
    return ReadFile(m_work / "access.log");
}

} // namespace testing_support
