#pragma once

#include "engine/core/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Detached Ed25519 signatures of code files. A signature covers a statement, not the file's bytes
// alone: the statement names the code version and the file's name in that version and holds a
// BLAKE2b-256 hash of the bytes, so a file signed for one name or one version does not pass as
// another. The verifier builds the statement from what it asked for and the bytes it received.
// docs/code-signing.md gives the statement's exact bytes.
//
// A signature file holds the raw 64 signature bytes and is served beside its file as "<file>.sig".
// A key file holds a key in hexadecimal on a line; a trusted-keys file holds one public key per line.
class CodeSignature {
public:
    static constexpr size_t PublicKeySize = 32;
    static constexpr size_t SecretKeySize = 64;
    static constexpr size_t SignatureSize = 64;
    static constexpr size_t HashSize = 32;
    static constexpr std::string_view Purpose = "quenmark-code-signature-v1";

    struct KeyPair {
        std::vector<uint8_t> publicKey;
        std::vector<uint8_t> secretKey;
    };

    // Throws std::invalid_argument for an empty version or name, or one holding a control character
    // (which could make one statement read as another).
    static std::string Statement(std::string_view version, std::string_view name,
                                 std::span<const uint8_t> bytes);

    // True only for a good signature of exactly this statement by one of these keys; any malformed
    // signature or key is false.
    static bool Verify(std::string_view statement, std::span<const uint8_t> signature,
                       const std::vector<std::vector<uint8_t>>& publicKeys);
    // Throws std::invalid_argument for a secret key of the wrong size.
    static std::vector<uint8_t> Sign(std::string_view statement, std::span<const uint8_t> secretKey);
    static KeyPair GenerateKeyPair();

    // The keys of a trusted-keys file: one public key per line; blank lines and lines starting with
    // '#' are skipped. An error when the file is missing or unreadable, holds no key, or has a line
    // that is not a public key.
    static engine::Result<std::vector<std::vector<uint8_t>>> LoadTrustedKeys(const std::filesystem::path& file);
    // The key of a secret key file, or nothing when the file is missing, unreadable or not a secret key.
    static std::optional<std::vector<uint8_t>> LoadSecretKey(const std::filesystem::path& file);
    // The text of a key file: the key in hexadecimal and a line end.
    static std::string KeyFileText(std::span<const uint8_t> key);
};

} // namespace runtime
