#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testing_support {

// A real nginx on 127.0.0.1 serving a folder, with its own prefix, configuration and logs in a
// temporary folder; stopped with the object.
class NginxServer {
public:
    // Empty when nginx is not installed.
    static std::string FindNginx();

    NginxServer(const std::filesystem::path& root, const std::filesystem::path& workFolder);
    ~NginxServer();

    // Paces every answer to this many bytes per second and connection, as a CDN may; before Start.
    void LimitRate(int64_t bytesPerSecond) { m_rateLimit = bytesPerSecond; }
    // False with `Error()` set when nginx did not come up.
    bool Start();
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string AccessLog() const;
    const std::string& Error() const { return m_error; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_work;
    int m_port = 0;
    int64_t m_rateLimit = 0;
    pid_t m_pid = -1;
    std::string m_error;
};

} // namespace testing_support
