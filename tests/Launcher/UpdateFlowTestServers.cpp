// Which server a run takes its package from: the automatic speed test of both groups, the stored
// choice without it, and the addresses formed from the choice.

#include "Launcher/RemoteUrlProvider.h"
#include "ShareLib/ServerSpeedTester.h"
#include "ShareLib/SharedConstants.h"
#include "tests/Launcher/UpdateFlowFixture.h"

#include <cstdio>

using namespace update_flow_test;
using testing_support::TestHttpServer;

namespace {

// Several stored entries share the content server's port or a port that refuses connections, so
// the picked index and the resulting address show which entry a run used.
class ServerChoiceRunTest : public UpdateFlowFixture {
protected:
    // Builds the summary the launcher should log. Both picks are positions in the whole stored
    // list, not within their group, and -1 means that no server of the group answered.
    static std::string SummaryLine(int32_t resourcePick, int32_t gamePick, bool tested) {
        char line[256];
        std::snprintf(line, sizeof line, GameLauncher::ServerTestSummaryFormat, resourcePick, gamePick,
                      tested ? "true" : "false");
        return line;
    }
    // Counts only requests for the probe path, so package files fetched from the same server do
    // not matter.
    size_t Probes() const {
        size_t count = 0;
        for (auto& request : server->Requests())
            count += request.path == ServerSpeedTester::ProbePath;
        return count;
    }
};

} // namespace

TEST_F(ServerChoiceRunTest, WithoutTheAutomaticTestTheStoredChoiceIsUsedAndNothingIsProbed) {
    Publish({{"a.bin", Bytes(1000, 1)}});
    // Index 0 would be the default pick; the stored choice is index 1.
    StoreServers({Entry(TestHttpServer::RefusedPort(), false, 500), Entry(server->Port(), false, 100),
                  Entry(server->Port(), true)});
    ServerConfig::SetSavedResourceServerIndex(1);
    ServerConfig::SetAutoSelectServers(false);
    // Set beforehand so that a run which wrote false without testing would be noticed.
    ServerConfig::SetServersTested(true);
    ASSERT_TRUE(RunUpdate());

    // Without the test the label goes straight to the start text, and the server test text is not
    // what the click leaves.
    EXPECT_EQ(statusAfterClick, GameLauncher::UpdateStartStatusText);
    EXPECT_EQ(Probes(), 0u);
    EXPECT_TRUE(ServerConfig::ServersTested()) << "not written without a test";
    EXPECT_EQ(log.Count("Server test done"), 0u);
    EXPECT_EQ(launcher->codeBaseUrl, ContentCodeBaseUrl());
    EXPECT_TRUE(launcher->enterButton->EnabledSelf());
}

TEST_F(ServerChoiceRunTest, WhenOnlyGameServersAnswerTheResourceChoiceStaysAndTheUpdateGoesOn) {
    uint16_t refused = TestHttpServer::RefusedPort();
    StoreServers({Entry(refused, false), Entry(refused, true), Entry(server->Port(), true)});
    ServerConfig::SetSavedResourceServerIndex(0);
    // Starts as true, so that finding false after the run proves that the incomplete test was
    // written down.
    ServerConfig::SetServersTested(true);
    ASSERT_TRUE(RunUpdate());

    EXPECT_EQ(statusAfterClick, GameLauncher::ServerTestStatusText);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_FALSE(ServerConfig::ServersTested());
    // No resource server answered, hence -1. The game server that did is the third entry, index 2,
    // and with one group lacking a pick the last value is false.
    EXPECT_EQ(log.Count(SummaryLine(-1, 2, false)), 1u);
    EXPECT_GT(log.Count(GameLauncher::ResourceTestLogPrefix), 0u);
    EXPECT_GT(log.Count(GameLauncher::GameTestLogPrefix), 0u);
    // The run went on with the stored resource server, which does not answer.
    EXPECT_EQ(launcher->codeBaseUrl, "http://127.0.0.1:" + std::to_string(refused) + "/game/1.0.0");
    EXPECT_EQ(log.Count(GameLauncher::WaitStartPrefix + std::string(GameLauncher::VersionStepName)), 1u);
    // The package can be initialised without the server, so the unreachable address is first felt
    // when the version is requested.
    EXPECT_EQ(Status(), std::string(GameLauncher::VersionStepName) + GameLauncher::FailureStatusSuffix);
    EXPECT_TRUE(launcher->updateButton->EnabledSelf());
}

TEST_F(ServerChoiceRunTest, WhenBothGroupsAnswerBothChoicesAreStoredAndTheNewServerIsUsed) {
    Publish({{"a.bin", Bytes(1000, 1)}});
    uint16_t refused = TestHttpServer::RefusedPort();
    // The refused resource server is the default pick until the test has chosen.
    StoreServers({Entry(refused, false, 500), Entry(server->Port(), false), Entry(refused, true, 500),
                  Entry(server->Port(), true)});
    // The probes are answered only once both have arrived: the two groups are tested at once.
    testing_support::Behaviour together;
    // If one group were tested after the other, the first probe would be held back for a second
    // that is not sent yet. The refused entries do not reach this server, so the two arrivals are
    // one probe from each group.
    together.barrier = std::make_shared<testing_support::RequestBarrier>(2);
    server->SetBehaviour(ServerSpeedTester::ProbePath, together);
    ASSERT_TRUE(RunUpdate());

    // Index 1 is the answering resource entry and index 3 the answering game entry. The same port
    // serves both, so only the index tells them apart.
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 1);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 3);
    EXPECT_TRUE(ServerConfig::ServersTested());
    EXPECT_EQ(log.Count(SummaryLine(1, 3, true)), 1u);
    EXPECT_EQ(launcher->codeBaseUrl, ContentCodeBaseUrl());
    EXPECT_TRUE(launcher->enterButton->EnabledSelf());
    EXPECT_EQ(Status(), GameLauncher::UpdateDoneStatusText);
}

// Tests both sides of the limit: port 999 is left out of the address, port 1000 is written into
// it.
TEST_F(ServerChoiceRunTest, TheCodeBaseUrlCarriesThePortFrom1000On) {
    // With the speed test off, the address is formed inside the click and can be read directly
    // after it.
    ServerConfig::SetAutoSelectServers(false);
    struct Case {
        uint16_t port;
        std::string url;
    };
    for (Case test :
         {Case{999, "http://127.0.0.1/game/1.0.0"}, Case{1000, "http://127.0.0.1:1000/game/1.0.0"}}) {
        SCOPED_TRACE(test.port);
        StoreServers({Entry(test.port, false), Entry(test.port, true)});
        launcher->updateButton->SetEnabled(true);
        launcher->updateButton->Click();
        EXPECT_EQ(launcher->codeBaseUrl, test.url);
        // Each run has to end before the next case changes the servers and clicks again, or two
        // runs would overlap on one launcher.
        ASSERT_TRUE(RunUntil([&] { return RunEnded(); }, 20000, 5));
    }
}

// The provider needs no launcher or server, so this is a plain test without the fixture. The order
// of the addresses matters: the main one comes first.
TEST(RemoteUrlProviderTest, GivesTheMainAddressThenTheFallbackWithNameAppended) {
    RemoteUrlProvider provider("http://127.0.0.1:8080/game/1.0.0", "http://localhost/game/1.0.0");
    EXPECT_EQ(
        provider.GetUrls("PackageManifest_QuenmarkPackage.version"),
        (std::vector<std::string>{"http://127.0.0.1:8080/game/1.0.0/PackageManifest_QuenmarkPackage.version",
                                  "http://localhost/game/1.0.0/PackageManifest_QuenmarkPackage.version"}));
    // An empty name still gets the slash, which leaves the bare folder address.
    EXPECT_EQ(provider.GetUrls(""), (std::vector<std::string>{"http://127.0.0.1:8080/game/1.0.0/",
                                                              "http://localhost/game/1.0.0/"}));
    // Neither the escaped nor the plain space is changed: names are not encoded, and nothing
    // already encoded is encoded twice.
    EXPECT_EQ(provider.GetUrls("a%20b/c d"),
              (std::vector<std::string>{"http://127.0.0.1:8080/game/1.0.0/a%20b/c d",
                                        "http://localhost/game/1.0.0/a%20b/c d"}))
        << "passed on as given";
}
