#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace resources_test {

// A real nginx on 127.0.0.1 serving a folder, with its own prefix, configuration and logs in a
// temporary folder; stopped with the object.
class NginxServer {
public:
    // Empty when nginx is not installed.
    static std::string FindNginx();

    NginxServer(const std::filesystem::path& root, const std::filesystem::path& workFolder);
    ~NginxServer();

    // False with `Error()` set when nginx did not come up.
    bool Start();
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string AccessLog() const;
    const std::string& Error() const { return m_error; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_work;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
};

} // namespace resources_test
