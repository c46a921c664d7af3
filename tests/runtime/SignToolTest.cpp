/*
 * Runs the quenmark-sign tool through a shell in a temporary folder and checks its exit codes, its
 * messages and the files it leaves. The first test follows one key pair from creation through
 * signing to verification, and cross-checks the tool's files with CodeSignature in the test
 * process. The second provokes failures one after another. Steps within a test build on files left
 * by earlier ones, so their order matters.
 */
#include "runtime/CodeSignature.h"
#include "tests/runtime/RuntimeTestFiles.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using runtime::CodeSignature;
using runtime_test_files::ReadBytes;

namespace {

struct ToolRun {
    int exitCode;
    std::string output;
};

class SignToolTest : public testing::Test {
protected:
    testing_support::TempDir dir;

    // Runs quenmark-sign with the arguments, output and errors together.
    ToolRun Sign(const std::string& arguments) {
        // The environment variable, when set, takes the place of the folder compiled into the
        // test.
        const char* bin = std::getenv("QUENMARK_BIN");
        std::string tool = std::string(bin ? bin : QUENMARK_BIN_DIR) + "/quenmark-sign";
        // The shell changes folder, not the test process, so relative names in the arguments land
        // in the temporary folder. The arguments stay unquoted so that the shell splits them into
        // words.
        std::string command = "cd '" + dir.Path().string() + "' && '" + tool + "' " + arguments + " 2>&1";
        // An exit code of -1 remains if the pipe cannot be opened, which no test here expects.
        ToolRun run{-1, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[512];
        // Reading to the end before pclose keeps the tool from blocking on a full pipe.
        while (size_t count = fread(buffer, 1, sizeof(buffer), pipe))
            run.output.append(buffer, count);
        int status = pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::filesystem::path File(const std::string& name) const { return dir.Path() / name; }
};

} // namespace

TEST_F(SignToolTest, KeygenSignVerifyRoundTrip) {
    auto keygen = Sign("keygen keys/dev.pub keys/dev.sec");
    ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
    auto publicKey = CodeSignature::LoadPublicKey(File("keys/dev.pub"));
    auto secretKey = CodeSignature::LoadSecretKey(File("keys/dev.sec"));
    ASSERT_TRUE(publicKey);
    ASSERT_TRUE(secretKey);
    struct stat info {};
    ASSERT_EQ(stat(File("keys/dev.sec").c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600) << "only the owner may read the secret key";

    testing_support::WriteFile(File("Module.so"), "module bytes");
    ASSERT_EQ(Sign("sign keys/dev.sec Module.so").exitCode, 0);
    auto signature = ReadBytes(File("Module.so.sig"));
    EXPECT_EQ(signature.size(), CodeSignature::SignatureSize);
    // The library checks what the tool wrote, so a fault shared by the tool's own sign and verify
    // commands would not pass unnoticed here.
    EXPECT_TRUE(CodeSignature::Verify(ReadBytes(File("Module.so")), signature, *publicKey));

    auto good = Sign("verify keys/dev.pub Module.so");
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_NE(good.output.find("signature good"), std::string::npos) << good.output;

    // A third argument names the signature file; without it the tool uses the module's name with
    // ".sig" added.
    ASSERT_EQ(Sign("sign keys/dev.sec Module.so elsewhere.sig").exitCode, 0);
    EXPECT_EQ(Sign("verify keys/dev.pub Module.so elsewhere.sig").exitCode, 0);

    // One letter changes and the length stays the same, while the signature from before remains on
    // disk.
    testing_support::WriteFile(File("Module.so"), "module bytez");
    auto bad = Sign("verify keys/dev.pub Module.so");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("BAD signature"), std::string::npos) << bad.output;
}

TEST_F(SignToolTest, RefusesToOverwriteKeysAndExplainsFailures) {
    ASSERT_EQ(Sign("keygen dev.pub dev.sec").exitCode, 0);
    auto secretBefore = testing_support::ReadFile(File("dev.sec"));
    auto again = Sign("keygen dev.pub dev.sec");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
    // The message alone would not prove that the old key survived, so the contents are compared
    // too.
    EXPECT_EQ(testing_support::ReadFile(File("dev.sec")), secretBefore);

    testing_support::WriteFile(File("Module.so"), "module bytes");
    auto noSignature = Sign("verify dev.pub Module.so");
    EXPECT_EQ(noSignature.exitCode, 1);
    EXPECT_NE(noSignature.output.find("no signature"), std::string::npos) << noSignature.output;

    // The signature file now exists but holds five bytes, which must be reported differently from
    // a missing one.
    testing_support::WriteFile(File("Module.so.sig"), "short");
    auto shortSignature = Sign("verify dev.pub Module.so");
    EXPECT_EQ(shortSignature.exitCode, 1);
    EXPECT_NE(shortSignature.output.find("is not a signature"), std::string::npos) << shortSignature.output;

    auto publicAsSecret = Sign("sign dev.pub Module.so");
    EXPECT_EQ(publicAsSecret.exitCode, 1);
    EXPECT_NE(publicAsSecret.output.find("not a secret key"), std::string::npos) << publicAsSecret.output;

    // Exit code 2 stands for wrong usage, while commands that were understood but failed give 1.
    EXPECT_EQ(Sign("").exitCode, 2);
    EXPECT_EQ(Sign("sign onlyone").exitCode, 2);
}
