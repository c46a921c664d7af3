#include "runtime/CodeSignature.h"

#include <fstream>
#include <sodium.h>
#include <sstream>
#include <stdexcept>

namespace runtime {

// libsodium reads and writes these sizes through bare pointers, so a difference from the header's
// constants has to stop the build.
static_assert(CodeSignature::PublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(CodeSignature::SecretKeySize == crypto_sign_SECRETKEYBYTES);
static_assert(CodeSignature::SignatureSize == crypto_sign_BYTES);

namespace {

void InitSodium() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string Hex(std::span<const uint8_t> bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

std::optional<std::vector<uint8_t>> KeyFromHex(std::string_view text, size_t size) {
    if (text.size() != size * 2)
        return std::nullopt;
    std::vector<uint8_t> key(size);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        length != size || end != text.data() + text.size())
        return std::nullopt;
    return key;
}

// A key file is a few short lines; anything much longer is not one.
constexpr std::streamsize KeyFileLimit = 64 * 1024;

std::optional<std::string> ReadKeyFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(KeyFileLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

void CheckStatementPart(std::string_view what, std::string_view part) {
    if (part.empty())
        throw std::invalid_argument("A code signature needs a " + std::string(what));
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7f)
            throw std::invalid_argument("The " + std::string(what) +
                                        " of a code signature may not hold control characters");
}

} // namespace

std::string CodeSignature::Statement(std::string_view version, std::string_view name,
                                     std::span<const uint8_t> bytes) {
    CheckStatementPart("version", version);
    CheckStatementPart("name", name);
    InitSodium();
    uint8_t hash[HashSize];
    crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
    std::string statement;
    statement.append(Purpose).append("\n");
    statement.append("version ").append(version).append("\n");
    statement.append("name ").append(name).append("\n");
    statement.append("blake2b-256 ").append(Hex(hash)).append("\n");
    return statement;
}

bool CodeSignature::Verify(std::string_view statement, std::span<const uint8_t> signature,
                           const std::vector<std::vector<uint8_t>>& publicKeys) {
    if (signature.size() != SignatureSize)
        return false;
    InitSodium();
    for (auto& key : publicKeys)
        if (key.size() == PublicKeySize &&
            crypto_sign_verify_detached(signature.data(), reinterpret_cast<const uint8_t*>(statement.data()),
                                        statement.size(), key.data()) == 0)
            return true;
    return false;
}

std::vector<uint8_t> CodeSignature::Sign(std::string_view statement, std::span<const uint8_t> secretKey) {
    if (secretKey.size() != SecretKeySize)
        throw std::invalid_argument("A signing key has " + std::to_string(SecretKeySize) +
                                    " bytes, this one has " + std::to_string(secretKey.size()));
    InitSodium();
    std::vector<uint8_t> signature(SignatureSize);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(statement.data()),
                         statement.size(), secretKey.data());
    return signature;
}

CodeSignature::KeyPair CodeSignature::GenerateKeyPair() {
    InitSodium();
    KeyPair pair{std::vector<uint8_t>(PublicKeySize), std::vector<uint8_t>(SecretKeySize)};
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

engine::Result<std::vector<std::vector<uint8_t>>> CodeSignature::LoadTrustedKeys(const std::filesystem::path& file) {
    auto text = ReadKeyFile(file);
    if (!text)
        return engine::Error{"the trusted-keys file " + file.string() + " is missing or unreadable"};
    if (text->size() > static_cast<size_t>(KeyFileLimit))
        return engine::Error{"the trusted-keys file " + file.string() + " is too large to be a key file"};
    std::vector<std::vector<uint8_t>> keys;
    std::istringstream lines(*text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        auto content = Trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        auto key = KeyFromHex(content, PublicKeySize);
        if (!key)
            return engine::Error{"line " + std::to_string(number) + " of the trusted-keys file " + file.string() +
                                 " is not a public key (" + std::to_string(PublicKeySize * 2) +
                                 " hexadecimal digits)"};
        keys.push_back(std::move(*key));
    }
    if (keys.empty())
        return engine::Error{"the trusted-keys file " + file.string() + " holds no key"};
    return keys;
}

std::optional<std::vector<uint8_t>> CodeSignature::LoadSecretKey(const std::filesystem::path& file) {
    auto text = ReadKeyFile(file);
    if (!text)
        return std::nullopt;
    return KeyFromHex(Trimmed(*text), SecretKeySize);
}

std::string CodeSignature::KeyFileText(std::span<const uint8_t> key) {
    return Hex(key) + "\n";
}

} // namespace runtime
