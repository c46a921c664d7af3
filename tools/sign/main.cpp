// quenmark-sign: makes code-signing keys, signs code modules and checks their signatures.
//
//   quenmark-sign keygen PUBLIC SECRET         new key pair; never overwrites a file
//   quenmark-sign sign SECRET FILE [SIGFILE]    writes the signature of FILE (default FILE.sig)
//   quenmark-sign verify PUBLIC FILE [SIGFILE]  exit 0 when the signature is good, 1 when not
//
// A signature file holds the 64 raw signature bytes; a key file the key in hexadecimal.

#include "runtime/CodeSignature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using runtime::CodeSignature;

namespace {

constexpr const char* Usage = "usage: quenmark-sign keygen PUBLIC SECRET\n"
                              "       quenmark-sign sign SECRET FILE [SIGFILE]\n"
                              "       quenmark-sign verify PUBLIC FILE [SIGFILE]\n"
                              "SIGFILE defaults to FILE.sig.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "quenmark-sign: %s\n", message.c_str());
    return 1;
}

std::optional<std::vector<uint8_t>> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Creates the file only if it does not exist yet, with the given permissions.
bool WriteNewFile(const std::filesystem::path& file, const std::string& content, mode_t mode,
                  std::string& error) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (!ok)
        error = file.string() + ": " + std::strerror(errno);
    return close(fd) == 0 && ok;
}

bool WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

int KeyGen(const std::filesystem::path& publicFile, const std::filesystem::path& secretFile) {
    for (auto& file : {publicFile, secretFile})
        if (std::filesystem::exists(file))
            return Fail(file.string() + " exists already; remove it first to make a new key pair");
    std::error_code ignored;
    for (auto& file : {publicFile, secretFile})
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ignored);
    auto pair = CodeSignature::GenerateKeyPair();
    std::string error;
    if (!WriteNewFile(secretFile, CodeSignature::KeyFileText(pair.secretKey), 0600, error) ||
        !WriteNewFile(publicFile, CodeSignature::KeyFileText(pair.publicKey), 0644, error))
        return Fail("cannot write the key pair: " + error);
    std::printf("Wrote the public key to %s and the secret key to %s. Keep the secret key out of the game "
                "and out of version control.\n",
                publicFile.c_str(), secretFile.c_str());
    return 0;
}

int Sign(const std::filesystem::path& secretFile, const std::filesystem::path& file,
         const std::filesystem::path& signatureFile) {
    auto secretKey = CodeSignature::LoadSecretKey(secretFile);
    if (!secretKey)
        return Fail(secretFile.string() + " is missing or is not a secret key file (made by keygen)");
    auto image = ReadBytes(file);
    if (!image)
        return Fail("cannot read " + file.string());
    if (!WriteFile(signatureFile, CodeSignature::Sign(*image, *secretKey)))
        return Fail("cannot write " + signatureFile.string());
    return 0;
}

int Verify(const std::filesystem::path& publicFile, const std::filesystem::path& file,
           const std::filesystem::path& signatureFile) {
    auto publicKey = CodeSignature::LoadPublicKey(publicFile);
    if (!publicKey)
        return Fail(publicFile.string() + " is missing or is not a public key file (made by keygen)");
    auto image = ReadBytes(file);
    if (!image)
        return Fail("cannot read " + file.string());
    auto signature = ReadBytes(signatureFile);
    if (!signature)
        return Fail(file.string() + ": no signature: cannot read " + signatureFile.string());
    if (signature->size() != CodeSignature::SignatureSize)
        return Fail(file.string() + ": " + signatureFile.string() + " is not a signature (" +
                    std::to_string(signature->size()) + " bytes, a signature has " +
                    std::to_string(CodeSignature::SignatureSize) + ")");
    if (!CodeSignature::Verify(*image, *signature, *publicKey))
        return Fail(file.string() + ": BAD signature: the file was changed or signed with another key");
    std::printf("%s: signature good\n", file.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (!args.empty() && args[0].rfind("-", 0) == 0) {
        std::fprintf(stderr, "quenmark-sign: unknown option '%s'\n%s", args[0].c_str(), Usage);
        return 2;
    }
    try {
        if (args.size() == 3 && args[0] == "keygen")
            return KeyGen(args[1], args[2]);
        if ((args.size() == 3 || args.size() == 4) && (args[0] == "sign" || args[0] == "verify")) {
            std::string signatureFile = args.size() == 4 ? args[3] : args[2] + ".sig";
            return args[0] == "sign" ? Sign(args[1], args[2], signatureFile)
                                     : Verify(args[1], args[2], signatureFile);
        }
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    std::fputs(Usage, stderr);
    return 2;
}
