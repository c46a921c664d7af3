#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Detached Ed25519 signatures of code images. A signature file holds the raw 64 signature bytes and
// is served beside its image as "<image>.sig". A key file holds the key in hexadecimal on one line.
class CodeSignature {
public:
    static constexpr size_t PublicKeySize = 32;
    static constexpr size_t SecretKeySize = 64;
    static constexpr size_t SignatureSize = 64;

    struct KeyPair {
        std::vector<uint8_t> publicKey;
        std::vector<uint8_t> secretKey;
    };

    // True only for a good signature of exactly these bytes by this key; any malformed input is false.
    static bool Verify(const std::vector<uint8_t>& image, const std::vector<uint8_t>& signature,
                       const std::vector<uint8_t>& publicKey);
    // Throws std::invalid_argument for a secret key of the wrong size.
    static std::vector<uint8_t> Sign(const std::vector<uint8_t>& image,
                                     const std::vector<uint8_t>& secretKey);
    static KeyPair GenerateKeyPair();

    // The key of a key file, or nothing when the file is missing, unreadable or not a key of that kind.
    static std::optional<std::vector<uint8_t>> LoadPublicKey(const std::filesystem::path& file);
    static std::optional<std::vector<uint8_t>> LoadSecretKey(const std::filesystem::path& file);
    // The text of a key file: the key in hexadecimal and a line end.
    static std::string KeyFileText(const std::vector<uint8_t>& key);
};

} // namespace runtime
