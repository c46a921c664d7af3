/*
 * Checks the signing of code images from key to verdict. Sign makes a signature from an image and
 * a secret key, and Verify accepts it only with the same image and the matching public key. The
 * fixture's tests work with freshly generated keys and also take them through their text form in
 * files. The last test uses no fixture: it reads the modules, signatures and public key that the
 * build produced, then searches the built assets for the secret key.
 */
#include "runtime/CodeSignature.h"
#include "tests/runtime/RuntimeTestFiles.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using runtime::CodeSignature;
using runtime_test_files::PlayCode;
using runtime_test_files::ReadBytes;

namespace {

class CodeSignatureTest : public testing::Test {
protected:
    CodeSignature::KeyPair key = CodeSignature::GenerateKeyPair();
    // A second, equally valid pair, so a refusal can be put down to the wrong key rather than a
    // malformed one.
    CodeSignature::KeyPair otherKey = CodeSignature::GenerateKeyPair();
    std::vector<uint8_t> image = ReadBytes(PlayCode("HotUpdate.so"));
    // Members are initialised in the order they are declared, so this has to stay below `key` and
    // `image`.
    std::vector<uint8_t> signature = CodeSignature::Sign(image, key.secretKey);
};

} // namespace

TEST_F(CodeSignatureTest, OnlyAGoodSignatureOfTheExactImageByTheTrustedKeyPasses) {
    // Comes first because a Verify that refused everything would pass the whole table below.
    ASSERT_TRUE(CodeSignature::Verify(image, signature, key.publicKey));

    // Works on a copy, so the good image stays intact for the other cases. Flipping one bit always
    // gives a different byte: 0x7F becomes 0x5F.
    auto changed = [&](size_t at) {
        auto copy = image;
        copy[at] ^= 0x20;
        return copy;
    };
    auto truncated = std::vector<uint8_t>(image.begin(), image.end() - 1);
    auto extended = image;
    extended.push_back(0);
    auto shortSignature = std::vector<uint8_t>(signature.begin(), signature.end() - 1);
    auto longSignature = signature;
    longSignature.push_back(0);
    auto changedSignature = signature;
    // The length stays right, so this case can be refused only for its content, unlike the short
    // and long signatures.
    changedSignature[10] ^= 0x01;
    // Each case replaces just one of the three inputs and keeps the other two good. Wrong lengths
    // and empty inputs must give false, not an exception.
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::vector<uint8_t> signature;
        std::vector<uint8_t> publicKey;
    } cases[] = {
        {"first byte changed", changed(0), signature, key.publicKey},
        {"a middle byte changed", changed(image.size() / 2), signature, key.publicKey},
        {"last byte changed", changed(image.size() - 1), signature, key.publicKey},
        {"truncated image", truncated, signature, key.publicKey},
        {"extended image", extended, signature, key.publicKey},
        {"another key's signature", image, CodeSignature::Sign(image, otherKey.secretKey), key.publicKey},
        {"checked against another key", image, signature, otherKey.publicKey},
        {"missing signature", image, {}, key.publicKey},
        {"short signature", image, shortSignature, key.publicKey},
        {"long signature", image, longSignature, key.publicKey},
        {"changed signature", image, changedSignature, key.publicKey},
        {"all-zero signature", image, std::vector<uint8_t>(CodeSignature::SignatureSize), key.publicKey},
        {"empty image", {}, signature, key.publicKey},
        {"no public key", image, signature, {}},
        {"short public key", image, signature,
         std::vector<uint8_t>(key.publicKey.begin(), key.publicKey.end() - 1)},
        {"all-zero public key", image, signature, std::vector<uint8_t>(CodeSignature::PublicKeySize)},
    };
    for (auto& c : cases)
        EXPECT_FALSE(CodeSignature::Verify(c.image, c.signature, c.publicKey)) << c.what;
}

TEST_F(CodeSignatureTest, KeyFilesRoundTripAndAnythingElseIsNoKey) {
    testing_support::TempDir dir;
    auto write = [&](const std::string& name, const std::string& text) {
        testing_support::WriteFile(dir.Path() / name, text);
        return dir.Path() / name;
    };
    auto publicText = CodeSignature::KeyFileText(key.publicKey);
    EXPECT_EQ(CodeSignature::LoadPublicKey(write("good.pub", publicText)), key.publicKey);
    EXPECT_EQ(CodeSignature::LoadSecretKey(write("good.sec", CodeSignature::KeyFileText(key.secretKey))),
              key.secretKey);
    // Swaps the final newline for a Windows line ending, which the loader has to accept.
    auto crlf = publicText.substr(0, publicText.size() - 1) + "\r\n";
    EXPECT_EQ(CodeSignature::LoadPublicKey(write("crlf.pub", crlf)), key.publicKey);

    EXPECT_FALSE(CodeSignature::LoadPublicKey(dir.Path() / "missing.pub"));
    EXPECT_FALSE(CodeSignature::LoadPublicKey(write("empty.pub", "")));
    // Two hex digits stand for one byte, so this key is a single byte short and still ends in its
    // newline.
    EXPECT_FALSE(CodeSignature::LoadPublicKey(write("short.pub", publicText.substr(2))));
    EXPECT_FALSE(CodeSignature::LoadPublicKey(write("nothex.pub", std::string(64, 'g') + "\n")));
    // A good key followed by a further line is refused as a whole; the loader does not stop
    // reading after the first line.
    EXPECT_FALSE(CodeSignature::LoadPublicKey(write("trailing.pub", publicText + "00\n")));
    // Uses good.sec and, on the next line, good.pub, both written at the top of this test. Neither
    // kind of key may be taken for the other.
    EXPECT_FALSE(CodeSignature::LoadPublicKey(dir.Path() / "good.sec")) << "a secret key is no public key";
    EXPECT_FALSE(CodeSignature::LoadSecretKey(dir.Path() / "good.pub"));
    // A path that exists but is not a file also gives no key, rather than an exception.
    EXPECT_FALSE(CodeSignature::LoadPublicKey(dir.Path())) << "a folder";
}

TEST_F(CodeSignatureTest, SigningNeedsASecretKey) {
    // The call compiles with either key, so a mix-up shows only at run time, and signing answers
    // it by throwing where verifying would return false.
    EXPECT_THROW(CodeSignature::Sign(image, key.publicKey), std::invalid_argument);
}

// What the build ships and serves: every module signed by the development key, whose public half
// is the game's trusted key, and nothing of the secret half in the game's assets.
TEST(BuildCodeSigningTest, ThePlayCodeVerifiesWithTheShippedKeyAndTheSecretKeyStaysOut) {
    auto streamingAssets = runtime_test_files::StreamingAssets();
    auto trusted = CodeSignature::LoadPublicKey(streamingAssets / "CodeSigning" / "trusted.pub");
    // Must hold before the key is dereferenced below.
    ASSERT_TRUE(trusted);
    for (auto name : {"QuenmarkModel.so", "QuenmarkPacket.so", "HotUpdate.so"}) {
        auto image = ReadBytes(PlayCode(name));
        auto signature = ReadBytes(PlayCode(std::string(name) + ".sig"));
        EXPECT_EQ(signature.size(), CodeSignature::SignatureSize);
        EXPECT_TRUE(CodeSignature::Verify(image, signature, *trusted)) << name;
    }
    auto variant = runtime_test_files::TestModule("WrongSignature");
    EXPECT_FALSE(CodeSignature::Verify(ReadBytes(variant / "HotUpdate.so"),
                                       ReadBytes(variant / "HotUpdate.so.sig"), *trusted));
    variant = runtime_test_files::TestModule("NotAnAssembly");
    // The signature matches here: Verify answers only for the bytes, not for whether they can be
    // loaded as a module.
    EXPECT_TRUE(CodeSignature::Verify(ReadBytes(variant / "HotUpdate.so"),
                                      ReadBytes(variant / "HotUpdate.so.sig"), *trusted));

    auto secretText = testing_support::ReadFile(std::filesystem::path(QUENMARK_DEV_KEY_DIR) / "dev.sec");
    // Stops here if the key file has no text, since the search below would then say nothing about
    // the secret.
    ASSERT_FALSE(secretText.empty());
    // Leaves out the rest of the text, including its line ending, so a copy stored with a
    // different ending is still found.
    auto secretHex = secretText.substr(0, 64);
    for (auto& entry : std::filesystem::recursive_directory_iterator(QUENMARK_BUILD_ASSETS_DIR)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(testing_support::ReadFile(entry.path()).find(secretHex), std::string::npos)
            << entry.path() << " holds the secret signing key";
    }
}
