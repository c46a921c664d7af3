/*
 * Signs and verifies code images with libsodium and converts keys to and from their text form.
 * Verify, Sign and GenerateKeyPair initialise the library before using it. LoadPublicKey and
 * LoadSecretKey share LoadKey, which reads back what KeyFileText writes, and differ only in the
 * key size they expect.
 */
#include "runtime/CodeSignature.h"

#include <fstream>
#include <sodium.h>
#include <stdexcept>

namespace runtime {

// libsodium reads and writes these sizes through bare pointers, so a difference from the header's
// constants has to stop the build.
static_assert(CodeSignature::PublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(CodeSignature::SecretKeySize == crypto_sign_SECRETKEYBYTES);
static_assert(CodeSignature::SignatureSize == crypto_sign_BYTES);

namespace {

bool InitSodium() {
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so calling
    // it repeatedly is fine.
    return sodium_init() >= 0;
}

std::optional<std::vector<uint8_t>> LoadKey(const std::filesystem::path& file, size_t size) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // A key file is one short line; anything much longer is not a key file.
    std::string text(size * 2 + 64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The buffer is larger than a normal key file, so the read usually ends early; gcount tells
    // how much arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // The length also tells the kinds apart: a public key has 64 digits, a secret key 128.
    if (text.size() != size * 2)
        return std::nullopt;
    std::vector<uint8_t> key(size);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin stops at the first character that is not a digit
    // without reporting an error, so the length and the end position must be checked as well.
    if (sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        length != size || end != text.data() + text.size())
        return std::nullopt;
    return key;
}

} // namespace

bool CodeSignature::Verify(const std::vector<uint8_t>& image, const std::vector<uint8_t>& signature,
                           const std::vector<uint8_t>& publicKey) {
    // The sizes come first, because the library call takes no lengths for signature and key.
    if (signature.size() != SignatureSize || publicKey.size() != PublicKeySize || !InitSodium())
        return false;
    return crypto_sign_verify_detached(signature.data(), image.data(), image.size(), publicKey.data()) == 0;
}

std::vector<uint8_t> CodeSignature::Sign(const std::vector<uint8_t>& image,
                                         const std::vector<uint8_t>& secretKey) {
    if (secretKey.size() != SecretKeySize)
        throw std::invalid_argument("A signing key has " + std::to_string(SecretKeySize) +
                                    " bytes, this one has " + std::to_string(secretKey.size()));
    if (!InitSodium())
        throw std::runtime_error("libsodium could not be initialised");
    std::vector<uint8_t> signature(SignatureSize);
    crypto_sign_detached(signature.data(), nullptr, image.data(), image.size(), secretKey.data());
    return signature;
}

CodeSignature::KeyPair CodeSignature::GenerateKeyPair() {
    if (!InitSodium())
        throw std::runtime_error("libsodium could not be initialised");
    KeyPair pair{std::vector<uint8_t>(PublicKeySize), std::vector<uint8_t>(SecretKeySize)};
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

std::optional<std::vector<uint8_t>> CodeSignature::LoadPublicKey(const std::filesystem::path& file) {
    return LoadKey(file, PublicKeySize);
}

std::optional<std::vector<uint8_t>> CodeSignature::LoadSecretKey(const std::filesystem::path& file) {
    return LoadKey(file, SecretKeySize);
}

std::string CodeSignature::KeyFileText(const std::vector<uint8_t>& key) {
    // The extra byte takes the terminating zero of sodium_bin2hex, which the line end then
    // replaces: a 32-byte key gives 64 digits and '\n', 65 characters.
    std::string hex(key.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.back() = '\n';
    return hex;
}

} // namespace runtime
