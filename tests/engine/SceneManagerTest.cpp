/*
 * Checks when scenes are replaced and in which order their components are called. Scene files
 * written by the fixture create recorder components, which append tagged entries to one global
 * list that the tests compare whole. Some tests step frames by hand after setting a scene in
 * memory; others run the player for one frame, with a start hook that a test has to arm first. The
 * list and the hook's settings outlive a test, so SetUp and TearDown reset them.
 */
#include "engine/scene/SceneManager.h"
#include "engine/core/StartHooks.h"
#include "engine/player/Player.h"
#include "engine/scene/ComponentRegistry.h"
#include "tests/support/EngineFixture.h"

#include <string>
#include <vector>

using engine::SceneManager;
using testing_support::WriteFile;

namespace {

// Shared by the recorders and the hook, so that their entries stand in one order of calls.
std::vector<std::string> g_moments;

// Writes down each moment the engine calls, under the tag its scene file gives it.
class SceneTestRecorder : public engine::Component {
public:
    // The tag is read before Awake, so even the first entry of a component from a file carries it.
    // A missing tag gives an empty one.
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext&) override {
        m_tag = fields.value("tag", "");
    }
    void Awake() override { g_moments.push_back(m_tag + ":Awake"); }
    void OnEnable() override { g_moments.push_back(m_tag + ":OnEnable"); }
    void Start() override { g_moments.push_back(m_tag + ":Start"); }
    void Update() override { g_moments.push_back(m_tag + ":Update"); }

    std::string m_tag;
};
// The scene files below refer to the component by this name in their "type" field.
QUENMARK_REGISTER_COMPONENT(SceneTestRecorder);

// Does nothing unless a test arms it, so other runs of the player in this executable are not touched.
bool g_hookArmed = false;
// Name of the scene the hook asks for; empty means that it only records its call.
std::string g_hookLoads;

void SceneTestHook() {
    if (!g_hookArmed)
        return;
    // The active scene's name goes into the entry, which shows that the first scene is already in
    // place when hooks run.
    g_moments.push_back("hook in " + SceneManager::ActiveSceneName());
    if (!g_hookLoads.empty())
        SceneManager::LoadScene(g_hookLoads);
}
QUENMARK_START_HOOK(SceneTestHook);

class SceneManagerTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        // The base set-up comes first, since the scene files are written to paths under the
        // directories it prepares.
        EngineFixture::SetUp();
        g_moments.clear();
        WriteSceneFile("First", "first");
        WriteSceneFile("Second", "second");
    }
    void TearDown() override {
        // The hook stays registered for the whole executable, so it must be disarmed before the
        // next test runs a player.
        g_hookArmed = false;
        g_hookLoads.clear();
        EngineFixture::TearDown();
    }

    void WriteSceneFile(const std::string& name, const std::string& tag) {
        // The tag is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
        WriteFile(SceneManager::SceneFilePath(name),
                  R"({"objects": [{"name": "Holder", "active": true, "components": [)"
                  R"({"type": "SceneTestRecorder", "fields": {"tag": ")" +
                      tag + R"("}}]}]})");
    }

    int RunPlayer(const std::string& firstScene, int frames) {
        engine::PlayerOptions options;
        options.dataDir = dataDir;
        options.assetsDir = assetsDir;
        options.firstScene = firstScene;
        options.maxFrames = frames;
        options.fps = 1000;
        return engine::Player::Run(options);
    }
};

} // namespace

TEST_F(SceneManagerTest, LoadSceneReplacesEveryObjectAtTheEndOfTheFrame) {
    auto holder = std::make_shared<engine::GameObject>("Old");
    auto recorder = holder->AddComponent<SceneTestRecorder>();
    recorder->m_tag = "memory";
    // Setting a scene from memory wakes it at once: Awake and OnEnable are recorded before a frame
    // has been stepped.
    SceneManager::SetActiveScene({"InMemory", {holder}});
    // The shared pointers in this test keep the C++ object in memory, but the Ref still reports it
    // as gone once the engine has destroyed it.
    engine::Ref<SceneTestRecorder> old(recorder);
    EXPECT_EQ(g_moments, (std::vector<std::string>{"memory:Awake", "memory:OnEnable"}));

    SceneManager::LoadScene("Second");
    EXPECT_EQ(SceneManager::ActiveSceneName(), "InMemory") << "the load waits for the end of the frame";
    // This frame still starts and updates the old scene, then swaps it. The new scene gets its
    // Start and Update in the second step.
    StepFrame();
    EXPECT_EQ(SceneManager::ActiveSceneName(), "Second");
    EXPECT_FALSE(old.IsSet()) << "the old scene's objects are destroyed";
    ASSERT_EQ(SceneManager::Objects().size(), 1u);
    EXPECT_EQ(SceneManager::Objects()[0]->Name(), "Holder");
    StepFrame();
    EXPECT_EQ(g_moments,
              (std::vector<std::string>{"memory:Awake", "memory:OnEnable", "memory:Start", "memory:Update",
                                        "second:Awake", "second:OnEnable", "second:Start", "second:Update"}));
}

TEST_F(SceneManagerTest, ASceneWithoutAFileIsReportedAndTheCurrentOneStays) {
    SceneManager::SetActiveScene({"InMemory", {}});
    SceneManager::LoadScene("Missing");
    StepFrame();
    EXPECT_EQ(SceneManager::ActiveSceneName(), "InMemory");
    auto errors = log.MessagesAt(engine::LogLevel::Error);
    // Exactly one error is expected, so a failed load is neither silent nor reported twice.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'Missing'"), std::string::npos) << errors[0];
}

TEST_F(SceneManagerTest, ASceneFileNestedTooDeepIsReportedWithItsFileAndTheCurrentSceneStays) {
    SceneManager::SetActiveScene({"InMemory", {}});
    // The brackets are balanced, 100000 opening and as many closing, so it is the depth that gets
    // the file refused and not its syntax.
    const size_t depth = 100000;
    WriteFile(SceneManager::SceneFilePath("Deep"), R"({"objects": [{"name": "Holder", "components": [)"
                                                   R"({"type": "SceneTestRecorder", "fields": {"tag": )" +
                                                       std::string(depth, '[') + std::string(depth, ']') +
                                                       "}}]}]}");
    SceneManager::LoadScene("Deep");
    StepFrame();
    EXPECT_EQ(SceneManager::ActiveSceneName(), "InMemory");
    auto errors = log.MessagesAt(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(SceneManager::SceneFilePath("Deep").string() + ": "), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("nested more than"), std::string::npos) << errors[0];
}

TEST_F(SceneManagerTest, StartHooksRunOnceTheFirstSceneIsAwakeAndBeforeItStarts) {
    g_hookArmed = true;
    EXPECT_EQ(RunPlayer("First", 1), 0);
    // The player is limited to one frame, so the hook's place between OnEnable and Start lies
    // before that frame's Start.
    EXPECT_EQ(g_moments, (std::vector<std::string>{"first:Awake", "first:OnEnable", "hook in First",
                                                   "first:Start", "first:Update"}));
}

TEST_F(SceneManagerTest, ASceneLoadedByAStartHookReplacesTheFirstSceneBeforeItStarts) {
    g_hookArmed = true;
    g_hookLoads = "Second";
    EXPECT_EQ(RunPlayer("First", 1), 0);
    // The first scene was awake but never gets Start or Update. The second goes through all four
    // moments although the player runs for a single frame, so the hook's load does not use up that
    // frame.
    EXPECT_EQ(g_moments,
              (std::vector<std::string>{"first:Awake", "first:OnEnable", "hook in First", "second:Awake",
                                        "second:OnEnable", "second:Start", "second:Update"}));
}
