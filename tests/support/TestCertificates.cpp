/*
 * Builds a small set of certificates by running openssl commands through the shell, one after the
 * other. The paths are set before the first command runs, so they name files even when making them
 * failed; callers have to look at error first. The first command that fails ends the work.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>

namespace testing_support {

TestCertificates::TestCertificates(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    caCertificate = folder / "ca.pem";
    otherCaCertificate = folder / "other-ca.pem";
    serverCertificate = folder / "server.pem";
    serverKey = folder / "server.key";
    auto at = [&](const char* name) { return "'" + (folder / name).string() + "'"; };
    // With -nodes the keys are stored unencrypted, so no command stops to ask for a passphrase.
    std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The order matters: the last command signs server.csr with the first CA's key and reads
    // server.ext, so all of these must exist by then.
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
            error = "openssl failed: " + command;
            return;
        }
    }
}

} // namespace testing_support
