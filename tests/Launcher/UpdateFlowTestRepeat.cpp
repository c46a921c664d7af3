// A second press of update in the same process, after the first run ended without success at each
// of its steps: it must be able to succeed, and with the server chosen for it.

#include "Launcher/RemoteUrlProvider.h"
#include "ShareLib/SharedConstants.h"
#include "resources/FileSystemParameters.h"
#include "resources/InitializationOperation.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePackage.h"
#include "tests/Launcher/UpdateFlowFixture.h"

using namespace update_flow_test;
using resources::OperationStatus;
using resources::ResourceManager;
using testing_support::TestHttpServer;
namespace fs = std::filesystem;

namespace {

// Each test brings about one kind of unfinished first run, then presses update again on the same
// launcher and resource manager. The shared check at the end covers the screen, the chosen address
// and the cached bytes.
class RepeatedRunTest : public UpdateFlowFixture {
protected:
    // Stores one resource entry (false) and one game entry (true) on the same port, so whatever
    // the speed test picks, the run can only reach that port.
    void UseOnly(uint16_t port) { StoreServers({Entry(port, false), Entry(port, true)}); }
    // Needs a.bin published with the member content, since its cached copy is compared with it. An
    // ASSERT that fails in here leaves only this helper; the calling test goes on.
    void ExpectSecondRunSucceeded() {
        EXPECT_TRUE(launcher->enterButton->EnabledSelf());
        EXPECT_FALSE(launcher->updateButton->EnabledSelf());
        EXPECT_EQ(Status(), GameLauncher::UpdateDoneStatusText);
        EXPECT_EQ(launcher->codeBaseUrl, ContentCodeBaseUrl());
        // Only the Exception level is checked, because a failed first run has left its own Error
        // lines in the same log.
        EXPECT_TRUE(log.MessagesAt(engine::LogLevel::Exception).empty()) << "no error left the flow";
        auto package = ResourceManager::GetPackage(GameLauncher::DefaultPackageName);
        ASSERT_TRUE(package);
        EXPECT_EQ(package, launcher->package);
        EXPECT_EQ(testing_support::ReadFile(*package->GetCachedFilePath("a.bin")), content);
    }

    std::string content = Bytes(2000, 1);
};

} // namespace

TEST_F(RepeatedRunTest, AfterAFailedInitialisationTheSamePackageIsInitialisedAgainWithTheNewServer) {
    Publish({{"a.bin", content}});
    // A file where the cache folder belongs: the package initialisation fails.
    testing_support::WriteFile(dataDir / SharedConstants::CacheFolderName, "in the way");
    // Nothing answers on this port, so a second run that kept the first run's addresses could not
    // fetch anything.
    UseOnly(TestHttpServer::RefusedPort());
    ASSERT_TRUE(RunUpdate());
    ASSERT_EQ(Status(), std::string(GameLauncher::InitStepName) + GameLauncher::FailureStatusSuffix);
    auto first = launcher->package;
    ASSERT_EQ(first->InitializationStatus(), OperationStatus::Failed);

    // The obstacle has to go before the second run, or the initialisation would fail in the same
    // way again.
    fs::remove(dataDir / SharedConstants::CacheFolderName);
    UseContentServer();
    ASSERT_TRUE(RunUpdate());
    ExpectSecondRunSucceeded();
    EXPECT_EQ(launcher->package, first) << "found by name, not created again";
}

TEST_F(RepeatedRunTest, AfterAFailedVersionRequestTheSecondRunSucceedsWithTheNewServer) {
    // This server runs but has nothing published. The package can therefore be initialised, and
    // the first thing to fail is the request for the version file.
    TestHttpServer emptyServer;
    UseOnly(emptyServer.Port());
    ASSERT_TRUE(RunUpdate());
    ASSERT_EQ(Status(), std::string(GameLauncher::VersionStepName) + GameLauncher::FailureStatusSuffix);
    auto first = launcher->package;
    ASSERT_EQ(first->InitializationStatus(), OperationStatus::Succeed);
    // Taken after the first run has ended, so any later increase would come from a second run
    // still using the old address.
    size_t askedBefore = emptyServer.RequestCount();

    Publish({{"a.bin", content}});
    UseContentServer();
    ASSERT_TRUE(RunUpdate());
    ExpectSecondRunSucceeded();
    // The opposite of the failed initialisation above: there the same package object is used
    // again, here a new one must take its place.
    EXPECT_NE(launcher->package, first) << "an initialised package takes no second initialisation";
    EXPECT_EQ(emptyServer.RequestCount(), askedBefore) << "the second run asks only the server chosen for it";
}

TEST_F(RepeatedRunTest, AfterAFailedDownloadOnlyTheMissingFilesAreFetched) {
    Publish({{"a.bin", content}, {"b.bin", Bytes(3000, 2)}, {"c.bin", Bytes(4000, 3)}});
    UseContentServer();
    testing_support::Behaviour unavailable;
    unavailable.status = 503;
    // Late, so the other files are in the cache before the failure ends the download.
    unavailable.delayMs = 200;
    server->SetBehaviour("/game/1.0.0/c.bin", unavailable);
    ASSERT_TRUE(RunUpdate());
    ASSERT_EQ(Status().rfind(GameLauncher::DownloadFailureStatusPrefix, 0), 0u) << Status();

    server->ClearBehaviours();
    // Marks where the second run's requests begin in the server's growing list.
    size_t before = PackageRequests().size();
    ASSERT_TRUE(RunUpdate());
    ExpectSecondRunSucceeded();
    auto paths = PackageRequests();
    std::vector<std::string> fetched;
    // Version and manifest files may be asked for again, so only the .bin paths count. a.bin and
    // b.bin are in the cache from the first run, which leaves c.bin alone.
    for (size_t i = before; i < paths.size(); ++i)
        if (paths[i].ends_with(".bin"))
            fetched.push_back(paths[i]);
    EXPECT_EQ(fetched, std::vector<std::string>{"/game/1.0.0/c.bin"});
}

TEST_F(RepeatedRunTest, AnInitialisationThatOutlastedItsWaitIsEndedAndTheRunSucceeds) {
    // What an earlier run leaves when its wait gave up: the package still initialising.
    ResourceManager::Initialize();
    auto earlier = ResourceManager::CreatePackage(GameLauncher::DefaultPackageName);
    auto parameters = resources::FileSystemParameters::CreateCacheFileSystemParameters(
        std::make_shared<RemoteUrlProvider>("http://127.0.0.1:1/game/1.0.0", "http://127.0.0.1:1/game/1.0.0"),
        dataDir / SharedConstants::CacheFolderName);
    // A cache to check, so that the initialisation runs on a worker.
    std::filesystem::create_directories(dataDir / SharedConstants::CacheFolderName /
                                        GameLauncher::DefaultPackageName);
    auto initialization = earlier->InitializeAsync({std::nullopt, parameters});
    ASSERT_EQ(initialization->Status(), OperationStatus::Processing);

    Publish({{"a.bin", content}});
    UseContentServer();
    // Without the speed test the package is looked up inside the click, while that initialisation
    // still runs.
    ServerConfig::SetAutoSelectServers(false);
    ASSERT_TRUE(RunUpdate());
    ExpectSecondRunSucceeded();
    EXPECT_NE(launcher->package, earlier);
    EXPECT_EQ(initialization->Status(), OperationStatus::Failed);
    EXPECT_NE(initialization->Error().find("was removed"), std::string::npos) << initialization->Error();
}
