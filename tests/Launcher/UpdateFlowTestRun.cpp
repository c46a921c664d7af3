// One press of update against a content server on 127.0.0.1: what the user sees, what the server
// is asked for, what ends up in the cache.

#include "ShareLib/SharedConstants.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/player/Player.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePackage.h"
#include "tests/Launcher/UpdateFlowFixture.h"

#include <algorithm>

using namespace update_flow_test;
using resources::OperationStatus;
using resources::ResourceManager;
namespace fs = std::filesystem;

namespace {

constexpr size_t MiB = 1 << 20;

// Besides the final state, these tests look at what the label showed on the way. A frame observer
// collects the texts, and the helpers below search and print them.
class UpdateRunTest : public UpdateFlowFixture {
protected:
    void SetUp() override {
        UpdateFlowFixture::SetUp();
        // Stores a text only when it differs from the last one stored: A, A, B, A over four frames
        // gives A, B, A. A text replaced within the same frame is never recorded.
        observer = engine::Player::AddFrameObserver([this] {
            if (shown.empty() || shown.back() != Status())
                shown.push_back(Status());
        });
    }
    void TearDown() override {
        // The callback holds this fixture and reads its status text, so it is taken out before the
        // base class takes its parts down.
        engine::Player::RemoveFrameObserver(observer);
        UpdateFlowFixture::TearDown();
    }

    // Whether the texts appear in this order among those shown at the end of a frame.
    bool ShownInOrder(const std::vector<std::string>& texts) const {
        auto at = shown.begin();
        for (auto& text : texts) {
            // Matches by prefix, so a caller can give just the known beginning of a text. The
            // search resumes at the match itself, not behind it, so one shown text can satisfy two
            // neighbouring expectations if it begins with both.
            at = std::find_if(at, shown.end(), [&](const std::string& s) { return s.rfind(text, 0) == 0; });
            if (at == shown.end())
                return false;
        }
        return true;
    }
    std::string ShownTexts() const {
        std::string all;
        for (auto& text : shown)
            all += "  " + text + "\n";
        return all;
    }
    static std::string StartLine(const char* step) {
        // The std::string around step makes this a joining of strings; two plain character
        // pointers could not be added.
        return GameLauncher::WaitStartPrefix + std::string(step) + SharedConstants::TrailingMark;
    }

    int observer = 0;
    std::vector<std::string> shown;
};

} // namespace

TEST_F(UpdateRunTest, APressOfUpdateBringsThePackageUpToDateAndEnablesEnter) {
    std::map<std::string, std::string> files = {{"textures/a.bin", Bytes(MiB, 1)},
                                                {"textures/b.bin", Bytes(MiB, 2)},
                                                {"sounds/c.bin", Bytes(MiB, 3)}};
    // The package version "7" is separate from the 1.0.0 in the request paths; it is read back
    // from the package below.
    Publish(files, "7");
    UseContentServer();
    // Paced, so that the download lasts some frames and shows its progress.
    testing_support::Behaviour paced;
    // At this rate a file of 1 MiB takes about a quarter of a second, long enough for several
    // frames to show progress.
    paced.bytesPerSecond = 4 * MiB;
    for (auto& [name, content] : files)
        server->SetBehaviour("/game/1.0.0/" + name, paced);
    ASSERT_TRUE(RunUpdate());

    EXPECT_TRUE(launcher->enterButton->EnabledSelf());
    // After a success update stays disabled and enter takes over. After a failed run it is the
    // other way round.
    EXPECT_FALSE(launcher->updateButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_EQ(Status(), GameLauncher::UpdateDoneStatusText);
    EXPECT_EQ(launcher->codeBaseUrl, ContentCodeBaseUrl());
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 100);
    EXPECT_EQ(statusAfterClick, GameLauncher::ServerTestStatusText);
    // "Succeed" is the status name the label shows while an operation is awaited. The progress
    // text is cut after the separator, because the total of 3 MiB is known but the done size at
    // the end of a frame is not.
    EXPECT_TRUE(ShownInOrder({GameLauncher::UpdateStartStatusText, "Succeed",
                              GameLauncher::ProgressPrefix + GameLauncher::FormatMegabytes(3 * MiB) +
                                  GameLauncher::ProgressSeparator,
                              GameLauncher::UpdateDoneStatusText}))
        << ShownTexts();

    auto infos = log.MessagesAt(engine::LogLevel::Info);
    // Each search starts where the one before ended. A line that is missing or out of order leaves
    // the iterator at the end, and the later searches stay there, so checking the last one covers
    // all three.
    auto initLine = std::find(infos.begin(), infos.end(), StartLine(GameLauncher::InitStepName));
    auto versionLine = std::find(initLine, infos.end(), StartLine(GameLauncher::VersionStepName));
    auto manifestLine = std::find(versionLine, infos.end(), StartLine(GameLauncher::ManifestStepName));
    EXPECT_NE(manifestLine, infos.end()) << "the three waits, in order";
    EXPECT_TRUE(log.MessagesAt(engine::LogLevel::Error).empty());
    EXPECT_TRUE(log.MessagesAt(engine::LogLevel::Exception).empty());

    auto package = ResourceManager::GetPackage(GameLauncher::DefaultPackageName);
    ASSERT_EQ(package, launcher->package);
    EXPECT_EQ(package->GetPackageVersion(), "7");
    for (auto& [name, content] : files) {
        auto cached = package->GetCachedFilePath(name);
        // The path is optional and is dereferenced below, so a file missing from the cache has to
        // stop the test here.
        ASSERT_TRUE(cached) << name;
        EXPECT_TRUE(fs::path(*cached).string().starts_with(PackageCache().string())) << *cached;
        EXPECT_EQ(testing_support::ReadFile(*cached), content) << name;
    }
    auto requests = server->Requests();
    auto versionRequest = std::find_if(requests.begin(), requests.end(), [](auto& request) {
        return request.path == "/game/1.0.0/PackageManifest_QuenmarkPackage.version";
    });
    ASSERT_NE(versionRequest, requests.end());
    EXPECT_EQ(versionRequest->query.rfind("t=", 0), 0u) << "a time stamp keeps caches from answering";
    auto paths = PackageRequests();
    // Exactly one request for each file: none may be skipped, and none fetched twice.
    for (auto& [name, content] : files)
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/game/1.0.0/" + name), 1) << name;
}

// Three stages share one data folder: a run that fills the cache, the download step by itself, and
// a full run after the resource manager has been destroyed, which must find the files on disk.
TEST_F(UpdateRunTest, WithEverythingCachedTheRunSucceedsWithoutADownload) {
    Publish({{"a.bin", Bytes(3000, 1)}, {"b.bin", Bytes(4000, 2)}});
    UseContentServer();
    ASSERT_TRUE(RunUpdate());
    ASSERT_EQ(Status(), GameLauncher::UpdateDoneStatusText);

    // The download step alone, with every file in the cache: done at once, nothing shown.
    launcher->statusLabel->SetText("before");
    launcher->progressBar->SetValue(42);
    auto download = launcher->DownloadResourcesAsync();
    // No frame has been stepped since the call, so a completed task means that the step did not
    // wait for anything.
    ASSERT_TRUE(download.IsCompleted());
    EXPECT_TRUE(download.Result());
    EXPECT_EQ(Status(), "before");
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 42);

    // The game is started again with the same data folder.
    ResourceManager::Destroy();
    // The first run left enter enabled and update disabled. Both are put back as on a fresh
    // screen, since a press does nothing while update is disabled.
    launcher->enterButton->SetEnabled(false);
    launcher->updateButton->SetEnabled(true);
    launcher->progressBar->SetValue(42);
    size_t before = PackageRequests().size();
    // The first run did show progress, and its texts would spoil the check below.
    shown.clear();
    ASSERT_TRUE(RunUpdate());

    EXPECT_TRUE(launcher->enterButton->EnabledSelf());
    EXPECT_EQ(Status(), GameLauncher::UpdateDoneStatusText);
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 42) << "no progress was shown";
    for (auto& text : shown)
        EXPECT_EQ(text.rfind(GameLauncher::ProgressPrefix, 0), std::string::npos) << text;
    auto paths = PackageRequests();
    // The version and manifest files may be requested again; only the package's content files must
    // come from the cache.
    for (size_t i = before; i < paths.size(); ++i)
        EXPECT_EQ(paths[i].find(".bin"), std::string::npos) << "fetched again: " << paths[i];
}

TEST_F(UpdateRunTest, AFailedVersionRequestEndsTheRunBeforeTheManifest) {
    fs::create_directories(CodeFolder()); // nothing published
    UseContentServer();
    ASSERT_TRUE(RunUpdate());

    EXPECT_TRUE(launcher->updateButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_FALSE(launcher->enterButton->EnabledSelf());
    EXPECT_EQ(Status(), std::string(GameLauncher::VersionStepName) + GameLauncher::FailureStatusSuffix);
    // Shows that the failure belongs to the version step alone: the step before it had succeeded.
    EXPECT_EQ(ResourceManager::GetPackage(GameLauncher::DefaultPackageName)->InitializationStatus(),
              OperationStatus::Succeed);
    // The list is compared whole, so a request for a manifest or a content file would fail the
    // test as well.
    EXPECT_EQ(PackageRequests(),
              std::vector<std::string>{"/game/1.0.0/PackageManifest_QuenmarkPackage.version"});
    EXPECT_EQ(log.Count(StartLine(GameLauncher::ManifestStepName)), 0u);

    // Both addresses of the version file are in the error: the chosen server's, then the fallback,
    // which is the fallback root directly followed by the version text.
    auto errors = log.MessagesAt(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    std::string prefix = std::string(GameLauncher::FailureLogPrefix) + GameLauncher::VersionStepName +
                         GameLauncher::FailureLogSeparator;
    EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    size_t main = errors[0].find(ContentCodeBaseUrl() + "/PackageManifest_QuenmarkPackage.version");
    // With a root ending in "/game/" and version 1.0.0, the joined address would hold
    // "/game/1.0.0/" before the file name; no separator is added between root and version.
    size_t fallback = errors[0].find(GameLauncher::FallbackPackageRoot + SharedConstants::GetVersion() +
                                     "/PackageManifest_QuenmarkPackage.version");
    EXPECT_NE(main, std::string::npos) << errors[0];
    // Needed beside the comparison below, which a missing fallback would pass because npos is the
    // largest value.
    EXPECT_NE(fallback, std::string::npos) << errors[0];
    EXPECT_LT(main, fallback);
}

TEST_F(UpdateRunTest, AClickWhileUpdateIsDisabledDoesNothing) {
    UseContentServer();
    launcher->updateButton->SetEnabled(false);
    launcher->statusLabel->SetText("before");
    // Cleared after the setup, so that any message found below comes from the refused press.
    log.Clear();
    auto run = launcher->RunUpdateAsync();
    ASSERT_TRUE(run.IsCompleted());
    // Some frames are stepped so that work put off to a later frame would show up too.
    StepFrames(3);
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(Status(), "before");
    EXPECT_FALSE(launcher->updateButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_FALSE(launcher->enterButton->EnabledSelf());
    EXPECT_EQ(server->RequestCount(), 0u);
    // The run must turn back before it prepares anything, even the resource manager.
    EXPECT_FALSE(ResourceManager::IsInitialized());
}

// The error arises while the package is being created, before any operation exists that a wait
// could report on. It therefore leaves the flow, and the buttons must be given back all the same.
TEST_F(UpdateRunTest, AnErrorOfTheResourceManagerGivesTheButtonsBackAndIsReportedUnhandled) {
    // The resource manager refuses a package name that cannot be a folder name.
    launcher->packageName = "../outside";
    UseContentServer();
    ServerConfig::SetAutoSelectServers(false);
    // Clicked directly: nobody holds the run's task here, so its error ends up in the log as an
    // unhandled exception.
    launcher->updateButton->Click();
    StepFrame();

    EXPECT_TRUE(launcher->updateButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_FALSE(launcher->enterButton->EnabledSelf());
    // The text from the start of the run stays, since no step got far enough to replace it.
    EXPECT_EQ(Status(), GameLauncher::UpdateStartStatusText);
    EXPECT_EQ(log.Count(GameLauncher::WaitStartPrefix), 0u) << "no operation was awaited";
    auto unhandled = log.MessagesAt(engine::LogLevel::Exception);
    ASSERT_EQ(unhandled.size(), 1u);
    EXPECT_NE(unhandled[0].find("Cannot create resource package '../outside'"), std::string::npos)
        << unhandled[0];
    EXPECT_TRUE(log.MessagesAt(engine::LogLevel::Error).empty());
    // Seen from a cache folder inside dataDir, "../outside" would be this path.
    EXPECT_FALSE(fs::exists(dataDir / "outside"));
}
