// The launcher destroyed while its tasks wait: in the middle of an update run and of a hand-over.
// The tasks end at their next resumption without touching the freed screen (the address sanitizer
// build reports any touch), and nothing of the run happens after it.

#include "ShareLib/SharedConstants.h"
#include "engine/core/MainLoop.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "resources/PackageNames.h"
#include "tests/Launcher/HandOverFixture.h"
#include "tests/Launcher/UpdateFlowFixture.h"

#include <algorithm>
#include <memory>

namespace {

// Answers later than the launcher is destroyed, so the run would go on after it.
constexpr int AnswerDelayMs = 200;
constexpr double AfterAnswerMs = 3 * AnswerDelayMs;

// Unloads the scene and drops the test's own reference: the screen is freed.
template <typename T> void DestroyScreen(std::shared_ptr<T>& launcher) {
    std::weak_ptr<T> watched = launcher;
    engine::SceneManager::Unload();
    launcher.reset();
    ASSERT_TRUE(watched.expired()) << "something still holds the launcher; the test would prove nothing";
}

class UpdateRunLifetimeTest : public update_flow_test::UpdateFlowFixture {};
class HandOverLifetimeTest : public HandOverFixture {};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

} // namespace

TEST_F(UpdateRunLifetimeTest, DestroyingTheLauncherWhileTheVersionIsAskedEndsTheRun) {
    UseContentServer();
    Publish({{"a.bin", update_flow_test::Bytes(1000, 1)}});
    std::string versionPath = "/" + std::string(GameLauncher::DefaultCodeFolder) + "/" +
                              SharedConstants::Version + "/" +
                              resources::PackageNames::VersionFile(GameLauncher::DefaultPackageName);
    server->SetBehaviour(versionPath, {.delayMs = AnswerDelayMs});

    launcher->updateButton->Click();
    ASSERT_TRUE(RunUntil([&] {
        auto requests = PackageRequests();
        return std::find(requests.begin(), requests.end(), versionPath) != requests.end();
    }));
    auto requestsBefore = PackageRequests();
    DestroyScreen(launcher);

    RunUntil([] { return false; }, AfterAnswerMs);
    EXPECT_FALSE(engine::MainLoop::HasWaiters()) << "the run's tasks ended";
    EXPECT_EQ(PackageRequests(), requestsBefore) << "no manifest was asked for after the launcher went";
    EXPECT_FALSE(Contains(log.Messages(), GameLauncher::ManifestStepName));
}

TEST_F(HandOverLifetimeTest, DestroyingTheLauncherWhileCodeDownloadsEndsTheHandOver) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    server->SetBehaviour(CodePath + std::string("QuenmarkModel.so"), {.delayMs = AnswerDelayMs});

    launcher->enterButton->Click();
    ASSERT_TRUE(RunUntil([this] { return server->RequestCount() >= 1; }));
    DestroyScreen(launcher);

    RunUntil([] { return false; }, AfterAnswerMs);
    EXPECT_FALSE(engine::MainLoop::HasWaiters()) << "the hand-over's tasks ended";
    EXPECT_EQ(RequestedFiles(), std::vector<std::string>{"QuenmarkModel.so"}) << "no signature was asked for";
    EXPECT_TRUE(LoadedAssemblies().empty());
}
