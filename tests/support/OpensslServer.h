#pragma once

// `openssl s_server -www` on 127.0.0.1, a TLS peer this project did not write: it answers every
// GET with a page of 200 OK. Its certificate is made by the test: a private CA signs it for the
// name "localhost" only, so an address by number does not match it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class OpensslServer {
public:
    // Makes the CA and the certificate in `folder`, then starts the server. Error() tells what
    // failed when it could not.
    explicit OpensslServer(const std::filesystem::path& folder);
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    const std::string& Error() const { return m_error; }
    uint16_t Port() const { return m_port; }
    // The PEM file of the CA that signed the server's certificate.
    const std::filesystem::path& CaFile() const { return m_caFile; }
    // The PEM file of another CA, which signed nothing this server shows.
    const std::filesystem::path& OtherCaFile() const { return m_otherCaFile; }

private:
    bool MakeCertificates(const std::filesystem::path& folder);
    void Start(const std::filesystem::path& folder);

    std::string m_error;
    std::filesystem::path m_caFile;
    std::filesystem::path m_otherCaFile;
    pid_t m_pid = -1;
    int m_output = -1;
    uint16_t m_port = 0;
};

} // namespace testing_support
