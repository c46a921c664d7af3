// Play code that is not exactly what a key the game trusts signed, as that file of that version,
// never reaches the runtime: it is not loaded, its symbol file is not requested, and the run ends as
// a failed download of that file.

#include "tests/Launcher/HandOverFixture.h"

#include "runtime/CodeSignature.h"

#include <filesystem>

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {

enum class Tamper {
    ByteChangedInTransit,
    ByteChangedOnTheServer,
    Truncated,
    SignedWithAnotherKey,
    AllSignedWithAnotherKey,
    SignatureMissing,
    SignatureEmpty,
    SignatureOfAnotherImage, // the WrongSignature set: a good signature by the trusted key, of another file
    SignedForAnotherName,    // another module with its own good signature, served under this name
    SignedForAnotherVersion, // an older signed build served in this version's folder
    SignedOverAnotherHash,   // the right name and version, but the hash of other bytes
};

struct TamperCase {
    std::string name;
    Tamper tamper;
    size_t position; // which of the three images is tampered with
};
void PrintTo(const TamperCase& tampered, std::ostream* out) {
    *out << tampered.name;
}

class HandOverTamperTest : public HandOverFixture, public testing::WithParamInterface<TamperCase> {
protected:
    // The order must be the hand-over's own, because a case's position indexes this array and also
    // cuts AllFiles and AllAssemblies.
    static constexpr const char* Images[] = {"QuenmarkModel.so", "QuenmarkPacket.so", "HotUpdate.so"};

    static void SignWithAnotherKey(const fs::path& image) {
        Sign(image, runtime::CodeSignature::GenerateKeyPair().secretKey);
    }

    // Serves the play code with the change made; some changes need the server running.
    void ServeTampered(Tamper tamper, const std::string& image) {
        if (tamper == Tamper::SignatureOfAnotherImage) {
            ServeCase("WrongSignature");
            StartScreen();
            return;
        }
        fs::path code = ServeSample();
        fs::path file = code / image;
        auto bytes = ReadBytes(file);
        switch (tamper) {
        case Tamper::ByteChangedOnTheServer:
            bytes[bytes.size() / 2] ^= 0x01;
            WriteBytes(file, bytes);
            break;
        case Tamper::Truncated:
            bytes.resize(bytes.size() / 2);
            WriteBytes(file, bytes);
            break;
        case Tamper::SignedWithAnotherKey:
            SignWithAnotherKey(file);
            break;
        case Tamper::AllSignedWithAnotherKey:
            for (auto name : Images)
                SignWithAnotherKey(code / name);
            break;
        case Tamper::SignatureMissing:
            fs::remove(file.string() + ".sig");
            break;
        case Tamper::SignatureEmpty:
            WriteBytes(file.string() + ".sig", {});
            break;
        case Tamper::SignedForAnotherName: {
            std::string other = image == Images[0] ? Images[1] : Images[0];
            fs::copy_file(code / other, file, fs::copy_options::overwrite_existing);
            fs::copy_file(code / (other + ".sig"), file.string() + ".sig",
                          fs::copy_options::overwrite_existing);
            break;
        }
        case Tamper::SignedForAnotherVersion:
            Sign(file, DevelopmentKey(), image, "0.9.0");
            break;
        case Tamper::SignedOverAnotherHash: {
            auto other = bytes;
            other.push_back(0);
            auto statement = runtime::CodeSignature::Statement("1.0.0", image, other);
            WriteBytes(file.string() + ".sig", runtime::CodeSignature::Sign(statement, DevelopmentKey()));
            break;
        }
        default:
            break;
        }
        StartScreen();
        if (tamper == Tamper::ByteChangedInTransit)
            server->SetBehaviour(CodePath + image, {.corruptOffset = static_cast<int64_t>(bytes.size() / 3)});
    }
};

} // namespace

TEST_P(HandOverTamperTest, IsRefusedBeforeTheRuntimeSeesIt) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    const auto& tampered = GetParam();
    std::string image = Images[tampered.position];
    ServeTampered(tampered.tamper, image);
    Enter();

    std::vector<std::string> requested(AllFiles.begin(), AllFiles.begin() + 4 * tampered.position + 2);
    EXPECT_EQ(RequestedFiles(), requested) << "the image and its signature, then nothing: no symbol file";
    std::vector<std::string> loaded(AllAssemblies.begin(), AllAssemblies.begin() + tampered.position);
    EXPECT_EQ(LoadedAssemblies(), loaded) << "the assemblies before it stay loaded; it never is";

    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind(GameLauncher::VerificationFailedLogPrefix + image, 0), 0u) << errors.back();
    EXPECT_EQ(errors.size(), tampered.tamper == Tamper::SignatureMissing ? 2u : 1u)
        << "a missing signature is first a failed request";
    EXPECT_FALSE(log.Contains("Loaded " + image));
    EXPECT_FALSE(log.Contains("Quenmark model:")) << "no setup ran";
    EXPECT_EQ(Status(), GameLauncher::CodeDownloadFailureStatusPrefix + image);
    ExpectButtons(true, true, true);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HandOverTamperTest,
    testing::Values(TamperCase{"ByteChangedInTransit", Tamper::ByteChangedInTransit, 1},
                    TamperCase{"ByteChangedOnTheServer", Tamper::ByteChangedOnTheServer, 0},
                    TamperCase{"Truncated", Tamper::Truncated, 2},
                    TamperCase{"SignedWithAnotherKey", Tamper::SignedWithAnotherKey, 1},
                    TamperCase{"AllSignedWithAnotherKey", Tamper::AllSignedWithAnotherKey, 0},
                    TamperCase{"SignatureMissing", Tamper::SignatureMissing, 2},
                    TamperCase{"SignatureEmpty", Tamper::SignatureEmpty, 1},
                    TamperCase{"SignatureOfAnotherImage", Tamper::SignatureOfAnotherImage, 2},
                    TamperCase{"SignedForAnotherName", Tamper::SignedForAnotherName, 0},
                    TamperCase{"SignedForAnotherVersion", Tamper::SignedForAnotherVersion, 1},
                    TamperCase{"SignedOverAnotherHash", Tamper::SignedOverAnotherHash, 2}),
    [](const testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

// The trusted key ships with the game; without it, or with another one, nothing the server sends
// is trusted.
class HandOverTrustedKeyTest : public HandOverFixture {
protected:
    fs::path KeyFile() const { return assetsDir / "StreamingAssets" / "CodeSigning" / "trusted.pub"; }
    // Image and signature are both fetched before the key matters, so two requests are expected
    // even when no signature can be accepted.
    void ExpectNothingTrusted() {
        EXPECT_EQ(RequestedFiles(), (std::vector<std::string>{"QuenmarkModel.so", "QuenmarkModel.so.sig"}));
        EXPECT_TRUE(LoadedAssemblies().empty());
        EXPECT_EQ(Status(), GameLauncher::CodeDownloadFailureStatusPrefix + std::string("QuenmarkModel.so"));
        ExpectButtons(true, true, true);
    }
};

TEST_F(HandOverTrustedKeyTest, WithoutTheGamesKeyNothingIsLoaded) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    fs::remove(KeyFile());
    StartScreen();
    Enter();
    ExpectNothingTrusted();
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(KeyFile().string()), std::string::npos)
        << "names the missing key: " << errors[0];
}

TEST_F(HandOverTrustedKeyTest, WithAnotherTrustedKeyNothingIsLoaded) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    testing_support::WriteFile(
        KeyFile(), runtime::CodeSignature::KeyFileText(runtime::CodeSignature::GenerateKeyPair().publicKey));
    StartScreen();
    Enter();
    ExpectNothingTrusted();
}

TEST_F(HandOverTrustedKeyTest, AnEmptyKeyFileTrustsNothingAndSaysSo) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    testing_support::WriteFile(KeyFile(), "");
    StartScreen();
    Enter();
    ExpectNothingTrusted();
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("holds no key"), std::string::npos) << errors[0];
}

// A key is rotated by trusting the new key beside the old one, signing with the new one, and then
// dropping the old one.
class HandOverKeyRotationTest : public HandOverTrustedKeyTest {
protected:
    runtime::CodeSignature::KeyPair newKey = runtime::CodeSignature::GenerateKeyPair();

    void TrustKeys(const std::vector<std::vector<uint8_t>>& keys) {
        std::string text = "# the game's code-signing keys, one per line\n";
        for (auto& key : keys)
            text += runtime::CodeSignature::KeyFileText(key);
        testing_support::WriteFile(KeyFile(), text);
    }
    std::vector<uint8_t> DevelopmentPublicKey() {
        auto keys = runtime::CodeSignature::LoadTrustedKeys(fs::path(QUENMARK_DEV_KEY_DIR) / "dev.pub");
        EXPECT_TRUE(keys) << keys.ErrorMessage();
        return keys ? keys->front() : std::vector<uint8_t>{};
    }
};

TEST_F(HandOverKeyRotationTest, CodeSignedWithTheSecondOfTwoTrustedKeysLoads) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    fs::path code = ServeSample();
    for (auto& file : AllFiles)
        if (fs::path(file).extension() != ".sig")
            Sign(code / file, newKey.secretKey);
    TrustKeys({DevelopmentPublicKey(), newKey.publicKey});
    StartScreen();
    Enter();
    EXPECT_EQ(RequestedFiles(), AllFiles);
    EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
    EXPECT_TRUE(log.MessagesAt(LogLevel::Warning).empty()) << "the symbol files verify too";
    ExpectButtons(false, false, false);
}

TEST_F(HandOverKeyRotationTest, OnceTheFirstKeyIsDroppedCodeSignedWithItIsRefused) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    TrustKeys({newKey.publicKey});
    StartScreen();
    Enter();
    ExpectNothingTrusted();
}
