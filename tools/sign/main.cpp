// quenmark-sign: makes code-signing keys, signs code files for a name in a version and checks
// their signatures the way the launcher does.
//
// A signature covers the statement of runtime/CodeSignature.h (purpose, version, name, hash of the
// bytes); docs/code-signing.md gives its bytes. A signature file holds the 64 raw signature bytes; a
// key file the key in hexadecimal; a trusted-keys file one public key per line.

#include "runtime/CodeSignature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using runtime::CodeSignature;

namespace {

constexpr const char* Usage =
    "usage: quenmark-sign keygen PUBLIC SECRET\n"
    "       quenmark-sign sign --key SECRET --version VERSION [--name NAME] [--signature SIGFILE] FILE\n"
    "       quenmark-sign verify --key TRUSTED --version VERSION [--name NAME] [--signature SIGFILE] FILE\n"
    "       quenmark-sign --help\n"
    "\n"
    "keygen   makes a key pair; never overwrites a file.\n"
    "sign     signs FILE as the file NAME (default: FILE's own name) of the code version VERSION.\n"
    "verify   exit 0 when the signature is good for that name and version by a key of TRUSTED\n"
    "         (one public key per line), 1 when not.\n"
    "SIGFILE defaults to FILE.sig.\n";

// Exit code 1: the command line was understood but the work failed, which includes a signature
// that does not hold. UsageError's 2 marks a wrong command line instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "quenmark-sign: %s\n", message.c_str());
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "quenmark-sign: %s\n%s", message.c_str(), Usage);
    return 2;
}

// Nothing means that the file could not be opened or read. An empty file gives an empty vector, so
// callers test the optional and not the size.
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
    // O_EXCL makes the check and the creation one step, so a file that appears after KeyGen's own
    // check is still not overwritten. The mode, less the umask, applies from the moment the file
    // exists, so a secret key is not readable by others for a short while first.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (!ok)
        error = file.string() + ": " + std::strerror(errno);
    // close stands first in the condition so that the descriptor is released after a failed write
    // too.
    return close(fd) == 0 && ok;
}

bool WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    // Replaces an existing file, unlike WriteNewFile, so a file can be signed again. A failed open
    // leaves the stream in a failed state, in which the write does nothing and the result is
    // false.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show up only here; the state is therefore
    // read afterwards.
    out.close();
    return static_cast<bool>(out);
}

int KeyGen(const std::filesystem::path& publicFile, const std::filesystem::path& secretFile) {
    // Both names are checked before anything is written, so an old public key file does not lead
    // to a new secret key without its partner.
    for (auto& file : {publicFile, secretFile})
        if (std::filesystem::exists(file))
            return Fail(file.string() + " exists already; remove it first to make a new key pair");
    // A folder that cannot be created shows up when the key file in it is opened, and is reported
    // there.
    std::error_code ignored;
    for (auto& file : {publicFile, secretFile})
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path(), ignored);
    auto pair = CodeSignature::GenerateKeyPair();
    std::string error;
    // The secret key goes first; if that fails, the condition stops there and no public key is
    // written.
    if (!WriteNewFile(secretFile, CodeSignature::KeyFileText(pair.secretKey), 0600, error) ||
        !WriteNewFile(publicFile, CodeSignature::KeyFileText(pair.publicKey), 0644, error))
        return Fail("cannot write the key pair: " + error);
    std::printf("Wrote the public key to %s and the secret key to %s. Keep the secret key out of the game "
                "and out of version control.\n",
                publicFile.c_str(), secretFile.c_str());
    return 0;
}

// What sign and verify are told: the options and the one file.
struct Request {
    // Empty stands for not given: SignOrVerify insists on key and version and fills in name and
    // signature.
    std::string key, version, name, signature;
    std::filesystem::path file;
};

int Sign(const Request& request) {
    auto secretKey = CodeSignature::LoadSecretKey(request.key);
    if (!secretKey)
        return Fail(request.key + " is missing or is not a secret key file (made by keygen)");
    auto bytes = ReadBytes(request.file);
    if (!bytes)
        return Fail("cannot read " + request.file.string());
    // Verify has to build the same statement from the same three inputs, so a file signed for
    // version 1.0 does not verify as 1.1 even when its bytes are equal.
    auto statement = CodeSignature::Statement(request.version, request.name, *bytes);
    if (!WriteFile(request.signature, CodeSignature::Sign(statement, *secretKey)))
        return Fail("cannot write " + request.signature);
    return 0;
}

// Stops at the first obstacle: trusted keys, file, signature file, signature length, then the
// signature itself. Each gives exit code 1, so a script can treat everything but 0 as not
// verified.
int Verify(const Request& request) {
    auto keys = CodeSignature::LoadTrustedKeys(request.key);
    if (!keys)
        return Fail(keys.ErrorMessage());
    auto bytes = ReadBytes(request.file);
    if (!bytes)
        return Fail("cannot read " + request.file.string());
    auto signature = ReadBytes(request.signature);
    if (!signature)
        return Fail(request.file.string() + ": no signature: cannot read " + request.signature);
    if (signature->size() != CodeSignature::SignatureSize)
        return Fail(request.file.string() + ": " + request.signature + " is not a signature (" +
                    std::to_string(signature->size()) + " bytes, a signature has " +
                    std::to_string(CodeSignature::SignatureSize) + ")");
    auto statement = CodeSignature::Statement(request.version, request.name, *bytes);
    if (!CodeSignature::Verify(statement, *signature, keys.Value()))
        return Fail(request.file.string() +
                    ": BAD signature: the file was changed, or signed for another name " +
                    "or version, or with a key that is not trusted");
    std::printf("%s: signature good for %s in version %s\n", request.file.c_str(), request.name.c_str(),
                request.version.c_str());
    return 0;
}

// Options and the file may come in any order. For "sign --key k --version 1.0 out/game.so" the
// name becomes game.so and the signature file out/game.so.sig.
int SignOrVerify(const std::string& command, const std::vector<std::string>& args) {
    Request request;
    // Each option points at the field it fills, so the loop needs no case per option. A repeated
    // option keeps its last value.
    std::map<std::string, std::string*> options = {{"--key", &request.key},
                                                   {"--version", &request.version},
                                                   {"--name", &request.name},
                                                   {"--signature", &request.signature}};
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        // The argument after an option is taken as its value whatever it looks like, even when it
        // begins with two dashes.
        auto option = options.find(args[i]);
        if (option != options.end()) {
            if (i + 1 == args.size())
                return UsageError(args[i] + " needs a value");
            *option->second = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            return UsageError("unknown option '" + args[i] + "'");
        } else {
            // A single dash does not make an option here, so "-x" counts as a file name.
            files.push_back(args[i]);
        }
    }
    if (files.size() != 1)
        return UsageError(command + " takes one file");
    if (request.key.empty() || request.version.empty())
        return UsageError(command + " needs --key and --version");
    request.file = files[0];
    if (request.name.empty())
        request.name = request.file.filename().string();
    if (request.signature.empty())
        request.signature = request.file.string() + ".sig";
    // main passes no command but these two, so anything other than "sign" means verify.
    return command == "sign" ? Sign(request) : Verify(request);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Some calls below throw, such as std::filesystem::exists when a path cannot be examined. The
    // error then becomes a message and exit code 1.
    try {
        // Help has to stand alone; followed by more arguments, --help falls through to the
        // "unknown option" message.
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!args.empty() && args[0] == "keygen") {
            if (args.size() != 3)
                return UsageError("keygen takes a public and a secret key file");
            return KeyGen(args[1], args[2]);
        }
        if (!args.empty() && (args[0] == "sign" || args[0] == "verify"))
            return SignOrVerify(args[0], args);
        if (!args.empty() && args[0].rfind("-", 0) == 0)
            return UsageError("unknown option '" + args[0] + "'");
        return UsageError(args.empty() ? "no command given" : "unknown command '" + args[0] + "'");
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
