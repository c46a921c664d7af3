#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Certificates made with openssl in a folder: a private CA, a server certificate it signed for the
// name "localhost" only (an address by number does not match it), and a second CA that signed
// nothing, for a trust store that does not fit.
struct TestCertificates {
    std::filesystem::path caCertificate;
    std::filesystem::path otherCaCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
    std::string error; // empty when all went well

    explicit TestCertificates(const std::filesystem::path& folder);
};

} // namespace testing_support
