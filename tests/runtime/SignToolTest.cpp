/*
 * Runs the quenmark-sign program and judges it by exit code, output and the files it leaves
 * behind. One test follows keygen, sign and verify through and checks the tool's signature with
 * the library as well; the other goes through refusals and usage. Later steps use files made by
 * earlier ones, so the order within a test matters. The expected exit codes are 0 for success, 1
 * for a request that was understood but failed, and 2 for a command line the tool cannot use.
 */
#include "runtime/CodeSignature.h"
#include "tests/runtime/RuntimeTestFiles.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using runtime::CodeSignature;
using runtime_test_files::ReadBytes;

namespace {

class SignToolTest : public testing::Test {
protected:
    testing_support::TempDir dir;

    testing_support::ProgramRun Sign(const std::vector<std::string>& arguments) {
        return testing_support::RunProgram("quenmark-sign", arguments, dir.Path());
    }
    std::string File(const std::string& name) const { return (dir.Path() / name).string(); }
    // Joins both streams, so a case need not say where its message appears. A test that cares, as
    // the one for --help does, looks at run.out itself.
    static bool Says(const testing_support::ProgramRun& run, const std::string& text) {
        return (run.out + run.err).find(text) != std::string::npos;
    }
};

} // namespace

TEST_F(SignToolTest, SignsForANameInAVersionAndVerifiesTheSameWay) {
    // The keys folder does not exist yet, so keygen has to create it.
    auto keygen = Sign({"keygen", File("keys/dev.pub"), File("keys/dev.sec")});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    auto publicKeys = CodeSignature::LoadTrustedKeys(File("keys/dev.pub"));
    ASSERT_TRUE(publicKeys) << publicKeys.ErrorMessage();
    struct stat info {};
    ASSERT_EQ(stat(File("keys/dev.sec").c_str(), &info), 0);
    // st_mode also holds the file type; the mask keeps the nine permission bits. 0600 is read and
    // write for the owner and nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600) << "only the owner may read the secret key";

    testing_support::WriteFile(File("Module.so"), "module bytes");
    ASSERT_EQ(Sign({"sign", "--key", File("keys/dev.sec"), "--version", "2.1", File("Module.so")}).exitCode,
              0);
    auto signature = ReadBytes(File("Module.so.sig"));
    // Built with the library instead of the tool's verify command: sign and verify in the tool
    // could otherwise agree on a wrong statement unnoticed.
    auto statement = CodeSignature::Statement("2.1", "Module.so", ReadBytes(File("Module.so")));
    EXPECT_TRUE(CodeSignature::Verify(statement, signature, publicKeys.Value()))
        << "the name defaults to the file's own";

    auto good = Sign({"verify", "--key", File("keys/dev.pub"), "--version", "2.1", File("Module.so")});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_TRUE(Says(good, "signature good")) << good.out;

    // Signs the same bytes under a name other than the file's own and writes to a chosen path.
    // Module.so.sig stays as it was, which the cases below rely on.
    ASSERT_EQ(Sign({"sign", "--key", File("keys/dev.sec"), "--version", "2.1", "--name", "HotUpdate.so",
                    "--signature", File("as-hot-update.sig"), File("Module.so")})
                  .exitCode,
              0);
    EXPECT_EQ(Sign({"verify", "--key", File("keys/dev.pub"), "--version", "2.1", "--name", "HotUpdate.so",
                    "--signature", File("as-hot-update.sig"), File("Module.so")})
                  .exitCode,
              0);

    // The rows give just the arguments that differ; the loop adds the command and key in front and
    // the file at the end. In the third row the name falls back to Module.so, while the signature
    // was made for HotUpdate.so.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    } refused[] = {
        {"another version", {"--version", "2.0"}},
        {"another name", {"--version", "2.1", "--name", "Other.so"}},
        {"the signature for another name", {"--version", "2.1", "--signature", File("as-hot-update.sig")}},
    };
    for (auto& c : refused) {
        std::vector<std::string> arguments = {"verify", "--key", File("keys/dev.pub")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(File("Module.so"));
        auto bad = Sign(arguments);
        EXPECT_EQ(bad.exitCode, 1) << c.what;
        EXPECT_TRUE(Says(bad, "BAD signature")) << c.what << ": " << bad.err;
    }
    // The same 12 bytes but for the last letter, with the old signature still beside the file.
    testing_support::WriteFile(File("Module.so"), "module bytez");
    EXPECT_EQ(Sign({"verify", "--key", File("keys/dev.pub"), "--version", "2.1", File("Module.so")}).exitCode,
              1);
}

TEST_F(SignToolTest, RefusesToOverwriteKeysAndExplainsFailures) {
    ASSERT_EQ(Sign({"keygen", File("dev.pub"), File("dev.sec")}).exitCode, 0);
    // Kept because the exit code alone would not show that the file was left untouched. A new
    // secret key in its place would no longer belong to dev.pub.
    auto secretBefore = testing_support::ReadFile(File("dev.sec"));
    auto again = Sign({"keygen", File("dev.pub"), File("dev.sec")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(Says(again, "exists already")) << again.err;
    EXPECT_EQ(testing_support::ReadFile(File("dev.sec")), secretBefore);

    // Nothing signs Module.so before the first case, which depends on there being no
    // Module.so.sig.
    testing_support::WriteFile(File("Module.so"), "module bytes");
    testing_support::WriteFile(File("empty.pub"), "");
    testing_support::WriteFile(File("short.sig"), "short");
    // Rows with exit code 1 are complete commands that fail on the files or values given. Rows
    // with 2 are command lines that lack something or hold an unknown word, and the message has to
    // say which; an empty one gets the usage text.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no signature",
         {"verify", "--key", File("dev.pub"), "--version", "1", File("Module.so")},
         1,
         "no signature"},
        {"short signature",
         {"verify", "--key", File("dev.pub"), "--version", "1", "--signature", File("short.sig"),
          File("Module.so")},
         1,
         "is not a signature"},
        {"empty trusted keys",
         {"verify", "--key", File("empty.pub"), "--version", "1", File("Module.so")},
         1,
         "holds no key"},
        {"public key to sign with",
         {"sign", "--key", File("dev.pub"), "--version", "1", File("Module.so")},
         1,
         "not a secret key"},
        {"a version with a line break",
         {"sign", "--key", File("dev.sec"), "--version", "1\n2", File("Module.so")},
         1,
         "control characters"},
        {"no version", {"sign", "--key", File("dev.sec"), File("Module.so")}, 2, "needs --key and --version"},
        {"no file", {"sign", "--key", File("dev.sec"), "--version", "1"}, 2, "takes one file"},
        {"an unknown option", {"sign", "--kee", File("dev.sec"), File("Module.so")}, 2, "'--kee'"},
        {"an unknown command", {"seal", File("Module.so")}, 2, "'seal'"},
        {"nothing", {}, 2, "usage:"},
    };
    for (auto& c : cases) {
        auto run = Sign(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        EXPECT_TRUE(Says(run, c.says)) << c.what << ": " << run.err;
    }
    auto help = Sign({"--help"});
    // Help that was asked for counts as success and goes to standard output, whereas the same
    // usage text for an empty command line comes with exit code 2.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << "usage on standard output";
}
