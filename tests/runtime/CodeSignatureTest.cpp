/*
 * Checks how code files are signed: a short text, the statement, ties together a version, a file
 * name and the hash of the file's bytes, and the Ed25519 signature is made over that text rather
 * than over the file. The fixture prepares one good statement and signature per test; the tests
 * then change an input and expect a refusal, read key files from a temporary folder, or let
 * openssl and b2sum do the signing instead. The last test does without the fixture and checks the
 * built files against the public key in the streaming assets.
 */
#include "runtime/CodeSignature.h"
#include "tests/runtime/RuntimeTestFiles.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using runtime::CodeSignature;
using runtime_test_files::PlayCode;
using runtime_test_files::ReadBytes;

namespace {

using Keys = std::vector<std::vector<uint8_t>>;

// Members are initialised in the order they are declared, so image must stay above statement, and
// both key and statement above signature; otherwise an initialiser would read a member that is not
// yet constructed. GoogleTest makes a new fixture object for each test, so no test shares keys or
// the folder with another.
class CodeSignatureTest : public testing::Test {
protected:
    CodeSignature::KeyPair key = CodeSignature::GenerateKeyPair();
    CodeSignature::KeyPair otherKey = CodeSignature::GenerateKeyPair();
    std::vector<uint8_t> image = ReadBytes(PlayCode("HotUpdate.so"));
    std::string statement = CodeSignature::Statement("1.0.0", "HotUpdate.so", image);
    std::vector<uint8_t> signature = CodeSignature::Sign(statement, key.secretKey);
    testing_support::TempDir dir;

    // Returns the full path so that a call can stand directly as a loader's argument or in a case
    // table. A repeated name replaces the earlier file.
    std::filesystem::path Write(const std::string& name, const std::string& text) {
        testing_support::WriteFile(dir.Path() / name, text);
        return dir.Path() / name;
    }
};

} // namespace

// Signers outside the program build the same text, so the exact bytes count: four lines, each
// ended by a newline including the last, with the hash as 64 lowercase hex digits.
TEST_F(CodeSignatureTest, TheStatementHasTheDocumentedBytes) {
    std::vector<uint8_t> abc = {'a', 'b', 'c'};
    // BLAKE2b-256 of "abc", as `b2sum -l 256` gives it.
    EXPECT_EQ(CodeSignature::Statement("1.0.0", "HotUpdate.so", abc),
              "quenmark-code-signature-v1\n"
              "version 1.0.0\n"
              "name HotUpdate.so\n"
              "blake2b-256 bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319\n");
}

TEST_F(CodeSignatureTest, OnlyAGoodSignatureOfTheSameFileNameAndVersionByATrustedKeyPasses) {
    // An assertion rather than an expectation: if the unchanged input did not verify, the refusals
    // below would succeed for the wrong reason.
    ASSERT_TRUE(CodeSignature::Verify(statement, signature, {key.publicKey}));
    EXPECT_TRUE(CodeSignature::Verify(statement, signature, {otherKey.publicKey, key.publicKey}))
        << "any trusted key may have signed";

    // Flips one bit in a copy and states it under the same name and version, so only the hash line
    // differs. XOR with a nonzero value changes the byte whatever it was: 0x41 becomes 0x61, and
    // 0x61 becomes 0x41.
    auto changed = [&](size_t at) {
        auto copy = image;
        copy[at] ^= 0x20;
        return CodeSignature::Statement("1.0.0", "HotUpdate.so", copy);
    };
    // Needs an image of at least one byte, as do the changed() calls for the first and last byte.
    // The bytes that remain are the genuine ones, so the length is the sole difference.
    auto truncated = std::vector<uint8_t>(image.begin(), image.end() - 1);
    auto shortSignature = std::vector<uint8_t>(signature.begin(), signature.end() - 1);
    auto changedSignature = signature;
    // Keeps the length right, so a check of the size alone could not refuse this signature.
    changedSignature[10] ^= 0x01;
    // Each row departs from the accepted call in one respect, so a row that verifies points
    // straight at the check that failed. The fields share names with fixture members, but in the
    // rows statement and signature mean the fixture's good values.
    struct Case {
        const char* what;
        std::string statement;
        std::vector<uint8_t> signature;
        Keys keys;
    } cases[] = {
        {"first byte changed", changed(0), signature, {key.publicKey}},
        {"a middle byte changed", changed(image.size() / 2), signature, {key.publicKey}},
        {"last byte changed", changed(image.size() - 1), signature, {key.publicKey}},
        {"truncated image",
         CodeSignature::Statement("1.0.0", "HotUpdate.so", truncated),
         signature,
         {key.publicKey}},
        {"another name",
         CodeSignature::Statement("1.0.0", "QuenmarkModel.so", image),
         signature,
         {key.publicKey}},
        {"another version",
         CodeSignature::Statement("0.9.0", "HotUpdate.so", image),
         signature,
         {key.publicKey}},
        {"another key's signature",
         statement,
         CodeSignature::Sign(statement, otherKey.secretKey),
         {key.publicKey}},
        {"checked against another key", statement, signature, {otherKey.publicKey}},
        {"no trusted key", statement, signature, {}},
        {"missing signature", statement, {}, {key.publicKey}},
        {"short signature", statement, shortSignature, {key.publicKey}},
        {"changed signature", statement, changedSignature, {key.publicKey}},
        {"all-zero signature",
         statement,
         std::vector<uint8_t>(CodeSignature::SignatureSize),
         {key.publicKey}},
        {"short public key",
         statement,
         signature,
         {std::vector<uint8_t>(key.publicKey.begin(), key.publicKey.end() - 1)}},
        {"all-zero public key", statement, signature, {std::vector<uint8_t>(CodeSignature::PublicKeySize)}},
    };
    // An exception would fail the test as well: wrong sizes and an empty key list have to come
    // back as false.
    for (auto& c : cases)
        EXPECT_FALSE(CodeSignature::Verify(c.statement, c.signature, c.keys)) << c.what;
}

TEST_F(CodeSignatureTest, AStatementNeedsAPlainVersionAndName) {
    // The statement is made of lines, so a line break inside a value could add a line of its own.
    // The version "1.0.0\nname QuenmarkModel.so" would put a second name line ahead of the real
    // one. Such values and empty ones must throw instead of giving a statement that reads two
    // ways.
    for (auto [version, name] :
         {std::pair{"", "HotUpdate.so"}, std::pair{"1.0.0", ""},
          std::pair{"1.0.0\nname QuenmarkModel.so", "HotUpdate.so"}, std::pair{"1.0.0", "Hot\tUpdate.so"}})
        EXPECT_THROW(CodeSignature::Statement(version, name, image), std::invalid_argument)
            << version << " " << name;
}

TEST_F(CodeSignatureTest, TrustedKeysFilesHoldOneKeyPerLineAndAnythingElseIsRefusedWithItsReason) {
    auto first = CodeSignature::KeyFileText(key.publicKey);
    auto second = CodeSignature::KeyFileText(otherKey.publicKey);
    EXPECT_EQ(CodeSignature::LoadTrustedKeys(Write("one.pub", first)).Value(), Keys{key.publicKey});
    // Mixes a comment, a CRLF ending, an empty line and leading spaces. KeyFileText ends its text
    // with a newline, so substr drops that one character and "\r\n" takes its place. The keys must
    // come back in file order.
    auto two = CodeSignature::LoadTrustedKeys(
        Write("two.pub", "# rotated in 2026\r\n" + first.substr(0, first.size() - 1) + "\r\n\n  " + second));
    ASSERT_TRUE(two) << two.ErrorMessage();
    EXPECT_EQ(two.Value(), (Keys{key.publicKey, otherKey.publicKey}));

    struct Case {
        const char* what;
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {"missing", dir.Path() / "missing.pub", "missing or unreadable"},
        {"a folder", dir.Path(), "missing or unreadable"},
        {"empty", Write("empty.pub", ""), "holds no key"},
        {"only comments", Write("comments.pub", "# no key yet\n\n"), "holds no key"},
        {"short key", Write("short.pub", first.substr(2)), "line 1"},
        {"not hex", Write("nothex.pub", first + std::string(64, 'g') + "\n"), "line 2"},
        {"a secret key", Write("secret.pub", CodeSignature::KeyFileText(key.secretKey)), "line 1"},
        {"too large", Write("large.pub", std::string(70 * 1024, '#')), "too large"},
    };
    for (auto& c : cases) {
        auto loaded = CodeSignature::LoadTrustedKeys(c.file);
        EXPECT_FALSE(loaded) << c.what;
        const auto& problem = loaded.ErrorMessage();
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.what << ": " << problem;
        EXPECT_NE(problem.find(c.file.string()), std::string::npos)
            << c.what << " names the file: " << problem;
    }
}

TEST_F(CodeSignatureTest, SecretKeyFilesRoundTripAndNeedTheRightSize) {
    EXPECT_EQ(CodeSignature::LoadSecretKey(Write("good.sec", CodeSignature::KeyFileText(key.secretKey))),
              key.secretKey);
    // A public key file is valid hex in the same format, so its length, 32 bytes against 64, is
    // what tells it from a secret key.
    EXPECT_FALSE(
        CodeSignature::LoadSecretKey(Write("public.sec", CodeSignature::KeyFileText(key.publicKey))));
    EXPECT_FALSE(CodeSignature::LoadSecretKey(dir.Path() / "missing.sec"));
    // Loading reports a bad key through its result, while signing with a key of the wrong size
    // throws.
    EXPECT_THROW(CodeSignature::Sign(statement, key.publicKey), std::invalid_argument);
}

// A release pipeline that is not ours: the statement written with printf and b2sum, signed by
// OpenSSL with the same Ed25519 key, verifies here as our own signature does.
TEST_F(CodeSignatureTest, AStatementMadeAndSignedByOtherToolsVerifies) {
    // An Ed25519 private key in PKCS#8 is a fixed prefix and the 32-byte seed, which is the first
    // half of libsodium's secret key.
    std::string der("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
    // The prefix above is given with its length of 16 because it contains a zero byte, where a
    // plain C string would end. The second half of the secret key is left out: it is the public
    // key, which openssl derives from the seed.
    der.append(key.secretKey.begin(), key.secretKey.begin() + 32);
    Write("key.der", der);
    auto file = Write("HotUpdate.so", std::string(image.begin(), image.end()));
    // set -e ends the script at the first failing command. In a pipe the shell sees the status of
    // the last command, so trouble in b2sum shows up when the statements are compared. cut drops
    // the file name that b2sum prints after the hash, and -rawin hands openssl the message itself
    // instead of a digest.
    std::string script = "set -e; cd '" + dir.Path().string() +
                         "'\n"
                         "openssl pkey -inform DER -in key.der -out key.pem\n"
                         "hash=$(b2sum -l 256 HotUpdate.so | cut -d' ' -f1)\n"
                         "printf 'quenmark-code-signature-v1\\nversion %s\\nname %s\\nblake2b-256 %s\\n' "
                         "1.0.0 HotUpdate.so \"$hash\" > statement\n"
                         "openssl pkeyutl -sign -rawin -inkey key.pem -in statement -out HotUpdate.so.sig\n";
    Write("sign.sh", script);
    int status = std::system(
        ("sh '" + (dir.Path() / "sign.sh").string() + "' > '" + (dir.Path() / "sign.out").string() + "' 2>&1")
            .c_str());
    ASSERT_EQ(status, 0) << testing_support::ReadFile(dir.Path() / "sign.out");
    // Compared before the signature, so a difference in format is reported apart from a difference
    // in signing.
    EXPECT_EQ(testing_support::ReadFile(dir.Path() / "statement"), statement);
    EXPECT_TRUE(CodeSignature::Verify(statement, ReadBytes(file.string() + ".sig"), {key.publicKey}));
}

// What the build ships and serves: every module and symbol file signed by the development key for
// its name in the game's version, that key the game's trusted key, and nothing of the secret half
// in the game's assets.
TEST(BuildCodeSigningTest, ThePlayCodeVerifiesWithTheShippedKeyAndTheSecretKeyStaysOut) {
    auto streamingAssets = runtime_test_files::StreamingAssets();
    auto trusted = CodeSignature::LoadTrustedKeys(streamingAssets / "CodeSigning" / "trusted.pub");
    ASSERT_TRUE(trusted) << trusted.ErrorMessage();
    // The name is passed beside the path because the statement holds the bare file name, and the
    // reader needs the folder as well.
    auto verifies = [&](const std::filesystem::path& file, const std::string& name) {
        auto statement = CodeSignature::Statement("1.0.0", name, ReadBytes(file));
        return CodeSignature::Verify(statement, ReadBytes(file.string() + ".sig"), trusted.Value());
    };
    for (auto name : {"QuenmarkModel.so", "QuenmarkModel.debug", "QuenmarkPacket.so", "QuenmarkPacket.debug",
                      "HotUpdate.so", "HotUpdate.debug"})
        EXPECT_TRUE(verifies(PlayCode(name), name)) << name;
    EXPECT_FALSE(verifies(runtime_test_files::TestModule("WrongSignature") / "HotUpdate.so", "HotUpdate.so"));
    // A signature speaks for bytes, name and version. Whether the file can be loaded as a module
    // plays no part in this check.
    EXPECT_TRUE(verifies(runtime_test_files::TestModule("NotAnAssembly") / "HotUpdate.so", "HotUpdate.so"));

    auto secretText = testing_support::ReadFile(std::filesystem::path(QUENMARK_DEV_KEY_DIR) / "dev.sec");
    // With an empty text secretHex would be empty too, and find reports an empty string at
    // position 0 of whatever it searches.
    ASSERT_FALSE(secretText.empty());
    // 64 hex digits are 32 bytes, the seed half of the key. The half after it is the public key,
    // which is no secret.
    auto secretHex = secretText.substr(0, 64);
    for (auto& entry : std::filesystem::recursive_directory_iterator(QUENMARK_BUILD_ASSETS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(testing_support::ReadFile(entry.path()).find(secretHex), std::string::npos)
            << entry.path() << " holds the secret signing key";
    }
}
