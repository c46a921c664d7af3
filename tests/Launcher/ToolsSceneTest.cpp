/*
 * Loads the Tools scene from the built assets and checks that the camera, the sun controller and
 * the texture overlay work together in it. The components are looked up by type in the active
 * scene, a few frames are run, and their effects are read from the transform, the light, the
 * render settings and the recorded GUI pass. The log is read last, so warnings from loading as
 * well as from the frames fail the test.
 */
#include "Launcher/Tools/FreeFlyCamera.h"
#include "Launcher/Tools/SunLightController.h"
#include "Launcher/Tools/TextureOverlay.h"
#include "engine/core/Application.h"
#include "engine/gui/RecordingGui.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Input.h"
#include "engine/world/RenderSettings.h"
#include "engine/world/Screen.h"
#include "tests/support/EngineFixture.h"

using namespace engine;

namespace {

// The game's own demo scene of the side tools, as the build ships it.
class ToolsSceneTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The asset folder has to be switched before the scene is loaded from it. If loading
        // fails, the fatal assertion keeps the test body from running.
        Application::Configure(dataDir, QUENMARK_BUILD_ASSETS_DIR);
        ASSERT_TRUE(SceneManager::LoadSceneNow("Tools")) << testing::PrintToString(log.Messages());
    }

    template <typename T> Ref<T> Find() { return SceneManager::FindFirstActive<T>(); }
};

TEST_F(ToolsSceneTest, TheCameraFliesTheSunLightsAndTheOverlayShowsBothTextures) {
    auto camera = Find<FreeFlyCamera>();
    auto sun = Find<SunLightController>();
    auto overlay = Find<TextureOverlay>();
    ASSERT_TRUE(camera && sun && overlay);
    auto start = camera->transform().Position();

    // The components start in this frame of no duration, so the camera has not moved before the
    // axis is set.
    StepFrame(0);
    Input::SetAxis(FreeFlyCamera::ForwardAxisName, 1);
    StepFrames(2, 500);
    EXPECT_FLOAT_EQ(camera->transform().Position().z, start.z + 10)
        << "two half-second frames at 10 a second";

    // The sun stands 50 degrees high: full light, the high-sun colour, the least ambient light.
    ASSERT_TRUE(sun->sunLight);
    // The intensity reaches its maximum well below this height; the sine of 50 degrees is about
    // 0.77.
    EXPECT_EQ(sun->sunLight->intensity, sun->maxIntensity);
    EXPECT_EQ(RenderSettings::AmbientIntensity(), 1.0f);

    auto textures = gui::RecordingGui::Default().LastPass().All(gui::GuiItemKind::Texture);
    ASSERT_EQ(textures.size(), 2u);
    // The squares are 300 wide and end at the right edge of the screen, whatever its width is.
    EXPECT_EQ(textures[0]->rect.x, static_cast<float>(Screen::Width() - 300));
    EXPECT_EQ(textures[0]->texture->AssetPath(), "Textures/OverlayChecker.png");
    EXPECT_EQ(textures[1]->texture->AssetPath(), "Textures/OverlayGradient.png");
    EXPECT_EQ(textures[1]->texture->Width(), 64);
    EXPECT_TRUE(textures[0]->material);

    EXPECT_TRUE(log.MessagesAt(LogLevel::Warning).empty()) << testing::PrintToString(log.Messages());
    EXPECT_TRUE(log.MessagesAt(LogLevel::Error).empty()) << testing::PrintToString(log.Messages());
}

} // namespace
