/*
 * Tests what happens when the game is started in a given scene: in Launch it stays there and the
 * log goes to a file; in another scene it logs one line and loads Launch. Each test starts in a
 * scene with one marker object, while the Launch scene file holds an object of another name, so
 * the objects present tell whether a load took place.
 */
#include "Launcher/GameLauncher.h"
#include "ShareLib/FileLogger.h"
#include "engine/scene/SceneManager.h"
#include "tests/support/EngineFixture.h"

using engine::SceneManager;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

const std::string LoadingLine = "Started outside the launch scene; loading Launch...";

class GameLauncherTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFile(SceneManager::SceneFilePath("Launch"),
                  R"({"objects": [{"name": "LauncherScreen", "active": true, "components": []}]})");
    }
    void TearDown() override {
        // The file log is static and outlives the fixture object unless it is stopped here, before
        // the base fixture's own teardown.
        FileLogger::Shutdown();
        EngineFixture::TearDown();
    }

    // Starts the game in an in-memory scene of the given name holding one object.
    std::shared_ptr<engine::GameObject> StartIn(const std::string& sceneName) {
        auto marker = std::make_shared<engine::GameObject>("StartedHere");
        SceneManager::SetActiveScene({sceneName, {marker}});
        return marker;
    }

    std::string LogFile() const { return ReadFile(dataDir / "launcher.log"); }
};

} // namespace

TEST_F(GameLauncherTest, InTheLaunchSceneOnlyTheLogIsStarted) {
    auto marker = StartIn("Launch");
    GameLauncher::EnsureLaunchScene();
    // Frames are stepped so that a load requested by mistake would have time to show.
    StepFrames(2);
    EXPECT_EQ(SceneManager::Objects().size(), 1u);
    EXPECT_EQ(SceneManager::Objects()[0], marker) << "no scene was loaded";
    EXPECT_FALSE(marker->IsDestroyed());
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_FALSE(engine::Log::DeveloperConsoleEnabled());

    engine::Log::Info("written to the file");
    EXPECT_NE(LogFile().find("written to the file"), std::string::npos);
}

TEST_F(GameLauncherTest, InAnyOtherSceneTheLaunchSceneReplacesIt) {
    // The scene name must match exactly: other letter case, a trailing space and an empty name all
    // count as another scene.
    for (const std::string scene : {"Other", "launch", "LAUNCH", "Launch ", ""}) {
        SCOPED_TRACE("started in '" + scene + "'");
        log.Clear();
        auto marker = StartIn(scene);
        GameLauncher::EnsureLaunchScene();
        EXPECT_EQ(log.Messages(), std::vector<std::string>{LoadingLine});
        EXPECT_EQ(log.MessagesAt(engine::LogLevel::Info).size(), 1u);
        StepFrame();
        EXPECT_EQ(SceneManager::ActiveSceneName(), "Launch");
        EXPECT_TRUE(marker->IsDestroyed());
        ASSERT_EQ(SceneManager::Objects().size(), 1u);
        EXPECT_EQ(SceneManager::Objects()[0]->Name(), "LauncherScreen");
    }
    std::string file = LogFile();
    const std::string line = "] [Log] " + LoadingLine + "\r\n";
    size_t count = 0;
    for (size_t at = file.find(line); at != std::string::npos; at = file.find(line, at + 1))
        ++count;
    // Five starts wrote to the same file, so five matches mean that repeated starts do not make a
    // line appear twice.
    EXPECT_EQ(count, 5u) << "each line is in the log file once:\n" << file;
}
