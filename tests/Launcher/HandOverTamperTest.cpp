// Play code that is not exactly what the game's trusted key signed never reaches the runtime: it is
// not loaded, its symbol file is not requested, and the run ends as a failed download of that file.

#include "tests/Launcher/HandOverFixture.h"

#include "runtime/CodeSignature.h"

#include <filesystem>

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {


// ServeTampered turns a value into a change to the served files, to the server's answer or, for
// the last one, into a different set of play code. The first three alter the image and leave its
// signature as it was; the others leave the image's bytes alone and vary the signature.
enum class Tamper {
    ByteChangedInTransit,
    ByteChangedOnTheServer,
    Truncated,
    SignedWithAnotherKey,
    AllSignedWithAnotherKey,
    SignatureMissing,
    SignatureEmpty,
    SignatureOfAnotherImage, // the WrongSignature set: a good signature by the trusted key, of another file
};

// The position does double duty: it picks the file to change and gives the length of the expected
// request and load lists.
struct TamperCase {
    std::string name;
    Tamper tamper;
    size_t position; // which of the three images is tampered with
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const TamperCase& tampered, std::ostream* out) { *out << tampered.name; }

class HandOverTamperTest : public HandOverFixture, public testing::WithParamInterface<TamperCase> {
protected:
    // The order must be the hand-over's own, because a case's position indexes this array and also
    // cuts AllFiles and AllAssemblies.
    static constexpr const char* Images[] = {"QuenmarkModel.so", "QuenmarkPacket.so", "HotUpdate.so"};

    // The result is a well-formed signature that matches the image but comes from a fresh key
    // pair, whose public half is dropped here. It overwrites the signature beside the image.
    static void SignWithAnotherKey(const fs::path& image) {
        auto stranger = runtime::CodeSignature::GenerateKeyPair();
        WriteBytes(image.string() + ".sig", runtime::CodeSignature::Sign(ReadBytes(image), stranger.secretKey));
    }

    // Serves the play code with the change made; some changes need the server running.
    void ServeTampered(Tamper tamper, const std::string& image) {
        // This set is served as it stands and `image` is not used, so the case's position has to
        // name the file that the set signs wrongly.
        if (tamper == Tamper::SignatureOfAnotherImage) {
            ServeCase("WrongSignature");
            StartScreen();
            return;
        }
        fs::path code = ServeSample();
        fs::path file = code / image;
        // Read before any change: the in-transit case still needs the size after the screen has
        // started.
        auto bytes = ReadBytes(file);
        switch (tamper) {
        case Tamper::ByteChangedOnTheServer:
            // Flipping one bit keeps the length the same and is sure to give a different byte.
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
            // The server has no such file to send, so the request itself fails before the
            // verification does, which gives two errors.
            fs::remove(file.string() + ".sig");
            break;
        case Tamper::SignatureEmpty:
            // An empty file is still a successful download, so the verification error is the
            // single one expected.
            WriteBytes(file.string() + ".sig", {});
            break;
        default:
            break;
        }
        StartScreen();
        // File and signature on disk stay correct; the answer alone is altered, a third of the way
        // into the body.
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

    // A loaded assembly takes three requests (image, signature, symbols) and the refused one takes
    // two. For position 1 that is 3 * 1 + 2 = 5 files, ending with QuenmarkPacket.so.sig.
    std::vector<std::string> requested(AllFiles.begin(), AllFiles.begin() + 3 * tampered.position + 2);
    EXPECT_EQ(RequestedFiles(), requested) << "the image and its signature, then nothing: no symbol file";
    std::vector<std::string> loaded(AllAssemblies.begin(), AllAssemblies.begin() + tampered.position);
    EXPECT_EQ(LoadedAssemblies(), loaded) << "the assemblies before it stay loaded; it never is";

    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    // A result of 0 from rfind with start 0 means "begins with". The last error is the one to look
    // at, since a failed signature request is logged before it.
    EXPECT_EQ(errors.back().rfind(GameLauncher::VerificationFailedLogPrefix + image, 0), 0u) << errors.back();
    EXPECT_EQ(errors.size(), tampered.tamper == Tamper::SignatureMissing ? 2u : 1u)
        << "a missing signature is first a failed request";
    EXPECT_FALSE(log.Contains("Loaded " + image));
    EXPECT_FALSE(log.Contains("Quenmark model:")) << "no setup ran";
    EXPECT_EQ(Status(), GameLauncher::CodeDownloadFailureStatusPrefix + image);
    ExpectButtons(true, true, true);
}

// The positions cover 0, 1 and 2, so a refusal is seen with none, one and two assemblies already
// loaded. With all images signed by strangers the run ends at the first, hence position 0.
INSTANTIATE_TEST_SUITE_P(
    Changes, HandOverTamperTest,
    testing::Values(TamperCase{"ByteChangedInTransit", Tamper::ByteChangedInTransit, 1},
                    TamperCase{"ByteChangedOnTheServer", Tamper::ByteChangedOnTheServer, 0},
                    TamperCase{"Truncated", Tamper::Truncated, 2},
                    TamperCase{"SignedWithAnotherKey", Tamper::SignedWithAnotherKey, 1},
                    TamperCase{"AllSignedWithAnotherKey", Tamper::AllSignedWithAnotherKey, 0},
                    TamperCase{"SignatureMissing", Tamper::SignatureMissing, 2},
                    TamperCase{"SignatureEmpty", Tamper::SignatureEmpty, 1},
                    TamperCase{"SignatureOfAnotherImage", Tamper::SignatureOfAnotherImage, 2}),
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
    // The fixture has already installed the key by now, and the screen has not started yet.
    fs::remove(KeyFile());
    StartScreen();
    Enter();
    ExpectNothingTrusted();
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(KeyFile().string()), std::string::npos) << "names the missing key: " << errors[0];
}

TEST_F(HandOverTrustedKeyTest, WithAnotherTrustedKeyNothingIsLoaded) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    // The replacement is a valid key file, so what fails is the match with the sample's signatures
    // and not the reading of the key.
    testing_support::WriteFile(KeyFile(), runtime::CodeSignature::KeyFileText(
                                              runtime::CodeSignature::GenerateKeyPair().publicKey));
    StartScreen();
    Enter();
    ExpectNothingTrusted();
}
