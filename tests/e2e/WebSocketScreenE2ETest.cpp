// The WebSocket test screen as a person uses it from the command line, against Debian's
// python3-websockets on 127.0.0.1 (plain, and over TLS with the private CA given by --ca-file).

#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WebSocketPeer.h"

#include <gtest/gtest.h>

using testing_support::ProgramRun;
using testing_support::TempDir;
using testing_support::WebSocketPeer;
using testing_support::WriteFile;

namespace {

class WebSocketScreenE2ETest : public ::testing::Test {
protected:
    ProgramRun Play(const std::string& script, std::vector<std::string> extra = {}) {
        WriteFile(dir.Path() / "run.script", script);
        std::vector<std::string> arguments = {"--scene",
                                              "WebSocketTest",
                                              "--no-start-hook",
                                              "--assets",
                                              QUENMARK_BUILD_ASSETS_DIR,
                                              "--data-dir",
                                              (dir.Path() / "data").string(),
                                              "--script",
                                              (dir.Path() / "run.script").string(),
                                              "--max-frames",
                                              "3000"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing_support::RunProgram("quenmark", arguments, dir.Path());
    }

    // Connects, sends a burst of 100 texts and one of 100 byte messages, sees the counters, closes
    // from the client's side, then connects to a path where the server closes.
    static std::string Script(const std::string& echo, const std::string& closing) {
        return "gui-type Address: " + echo +
               "\n"
               "gui-click Connect\n"
               "gui-wait-text \"Connected to " +
               echo +
               "\" 10\n"
               "gui-type Message: x\n"
               "gui-click \"Send 100 texts\"\n"
               "gui-wait-text \"Received: 100\" 10\n"
               "gui-click \"Send 100 bytes\"\n"
               "gui-wait-text \"Received: 200\" 10\n"
               "gui-wait-text \"Sent: 200\" 1\n"
               "gui-wait-text \"Received bytes: 100. x (6 bytes)\" 1\n"
               "gui-click Close\n"
               "gui-wait-text \"Closed (Normal): \" 10\n"
               "gui-type Address: " +
               closing +
               "\n"
               "gui-click Connect\n"
               "gui-wait-text \"Closed (GoingAway): server going down\" 10\n"
               "quit 0\n";
    }

    TempDir dir;
};

} // namespace

TEST_F(WebSocketScreenE2ETest, BurstsAreEchoedAndClosesFromEachSideAreLogged) {
    WebSocketPeer peer;
    ASSERT_TRUE(peer.Port()) << peer.Error();
    auto run = Play(Script(peer.Url("/echo"), peer.Url("/close")));
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST_F(WebSocketScreenE2ETest, OverTlsWithThePrivateCaFromTheCommandLine) {
    testing_support::TestCertificates certificates(dir.Path());
    ASSERT_TRUE(certificates.error.empty()) << certificates.error;
    WebSocketPeer peer({certificates.serverCertificate, certificates.serverKey});
    ASSERT_TRUE(peer.Port()) << peer.Error();
    auto script = Script(peer.Url("/echo", "localhost"), peer.Url("/close", "localhost"));
    auto run = Play(script, {"--ca-file", certificates.caCertificate.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // Without the CA the certificate is refused, and the screen says why.
    auto refused = Play("gui-type Address: " + peer.Url("/echo", "localhost") +
                        "\ngui-click Connect\n"
                        "gui-wait-text \"unable to get local issuer certificate\" 10\n"
                        "gui-wait-text \"Closed (Abnormal)\" 10\nquit 0\n");
    EXPECT_EQ(refused.exitCode, 0) << refused.err;
}
