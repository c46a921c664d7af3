#pragma once

// `openssl s_server -www` on 127.0.0.1, a TLS peer this project did not write: it answers every
// GET with a page of 200 OK. Its certificate is made by the test: a private CA signs it for the
// name "localhost" only, so an address by number does not match it.

#include "tests/support/TestCertificates.h"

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
    const std::filesystem::path& CaFile() const { return m_certificates.caCertificate; }
    // The PEM file of another CA, which signed nothing this server shows.
    const std::filesystem::path& OtherCaFile() const { return m_certificates.otherCaCertificate; }

private:
    void Start();

    TestCertificates m_certificates;
    std::string m_error;
    pid_t m_pid = -1;
    int m_output = -1;
    uint16_t m_port = 0;
};

} // namespace testing_support
