// Runs the real player twice on one data folder; in the second run a script opens the settings
// panel and uploads the first run's log to a game server on loopback.

#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerConfig.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>


using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::RunProgram;
using testing_support::Response;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

namespace {

class SettingsPanelE2ETest : public ::testing::Test {
protected:
    // Both runs use this folder, which is how the second one finds the log of the first.
    std::filesystem::path Data() const { return dir.Path() / "data"; }

    // Runs the game's own scenes; gives the exit code and keeps what the player printed.
    int Play(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--data-dir", Data().string()});
        auto run = RunProgram("quenmark", arguments, dir.Path());
        lastOutput = run.out + run.err;
        return run.exitCode;
    }

    TempDir dir;
    // Standard output followed by standard error of the latest run only; the next call of Play
    // replaces it.
    std::string lastOutput;
};

} // namespace

TEST_F(SettingsPanelE2ETest, TheSettingsPanelUploadsThePreviousRunsLogToTheGameServer) {
    TestHttpServer gameServer;
    // Only a POST is answered with success, so an upload sent by another method gets a 404.
    gameServer.SetHandler([](const RecordedRequest& request) {
        return request.method == "POST" ? Response::Text(200, "stored") : Response::Text(404, "no such path");
    });

    // The first run starts outside the launch scene, which its log tells.
    ASSERT_EQ(Play({"--scene", "Other", "--max-frames", "5"}), 0) << lastOutput;
    // Read now, because the second run starts a new launcher.log and moves this one aside. The
    // copy is what the kept file and the upload are compared with later.
    std::string firstLog = ReadFile(Data() / "launcher.log");
    ASSERT_NE(firstLog.find("Started outside the launch scene"), std::string::npos) << firstLog;

    // Waiting for the version label holds the second click back until the panel has its text. The
    // last wait looks for "uploaded", which the progress text "Uploading" does not contain, so the
    // script quits only after the result is shown, or fails after 10 seconds.
    WriteFile(dir.Path() / "upload.script", "click settings-button\n"
                                            "wait-text version-label Version\n"
                                            "click upload-log-button\n"
                                            "wait-text settings-log-label uploaded 10\n"
                                            "quit 0\n");
    // The port is known only once the server runs, so the list is put together here. With port
    // 5000 it reads "port":5000,"isPreferred":false and so on. This single entry is the only game
    // server the list offers.
    std::string servers = R"({"servers":[{"scheme":"http://","host":"127.0.0.1","port":)" +
                          std::to_string(gameServer.Port()) +
                          R"(,"isPreferred":false,"isForced":false,"isGameServer":true,"priority":0,)"
                          R"("isDefaultCandidate":true}]})";
    // No scene is given this time, so the player starts with its own first scene, where the script
    // expects the settings button. The frame limit bounds a script that gets stuck.
    ASSERT_EQ(Play({"--pref", std::string(ServerConfig::ServerListKey) + "=" + servers, "--script",
                    (dir.Path() / "upload.script").string(), "--trace", "--max-frames", "3000"}),
              0)
        << lastOutput;

    EXPECT_EQ(ReadFile(Data() / SharedConstants::PreviousLogFileName), firstLog) << "the second run kept it";
    // This must stop the test when it fails, since the next line reads the first request without
    // checking that there is one.
    ASSERT_EQ(gameServer.RequestCount(), 1u) << lastOutput;
    auto request = gameServer.Requests()[0];
    EXPECT_EQ(request.path, ServerSettingsPanel::LogUploadPath);
    auto parts = FormParts(request);
    // The result is tested before its size is read, because it can be empty when the body is not a
    // readable form. Exactly one part means that nothing but the log was sent.
    ASSERT_TRUE(parts && parts->size() == 1u) << request.HeaderValue("Content-Type");
    EXPECT_EQ((*parts)[0].name, ServerSettingsPanel::UploadFieldName);
    EXPECT_EQ((*parts)[0].fileName, SharedConstants::PreviousLogFileName);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both logs in full.
    EXPECT_TRUE((*parts)[0].data == firstLog) << "the upload is the first run's log";

    // The trace keeps texts that were shown only for a while, so the progress message can be
    // checked after the run has ended.
    EXPECT_NE(lastOutput.find("settings-log-label text=" + std::string("Uploading")), std::string::npos)
        << lastOutput;
    // The second run's own log must name the test server, which shows that the list given on the
    // command line was the one in use.
    std::string secondLog = ReadFile(Data() / "launcher.log");
    EXPECT_NE(secondLog.find(ServerConfig::GameUrlLogPrefix + gameServer.BaseUrl()), std::string::npos)
        << secondLog;
}
