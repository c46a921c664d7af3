/*
 * Checks where and with what a TextureOverlay draws its two squares, and what it does when
 * textures or the material are missing. Each frame ends in a GUI pass that RecordingGui keeps, and
 * DrawnTextures reads the squares back from the last one in drawing order. Tests therefore change
 * the overlay's fields or the screen size first, step a frame, and only then look at the result.
 */
#include "Launcher/Tools/TextureOverlay.h"
#include "engine/gui/RecordingGui.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Screen.h"
#include "tests/support/EngineFixture.h"

#include <png.h>

using namespace engine;
using engine::gui::GuiItemKind;
using engine::gui::RecordingGui;
using engine::gui::Rect;
using testing_support::WriteFile;

namespace {

class TextureOverlayTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        auto object = std::make_shared<GameObject>("Overlay");
        overlay = object->AddComponent<TextureOverlay>();
        // The overlay gets a material but no textures; each test chooses how many of the three
        // prepared ones it assigns.
        overlay->overlayMaterial = std::make_shared<Material>();
        for (int i = 0; i < 3; ++i)
            textures.push_back(std::make_shared<Texture2D>(8, 8, Color{i * 0.5f, 0, 0, 1}));
        SceneManager::SetActiveScene(Scene{"Overlay", {object}});
    }

    // Holds what a test compares for one drawn square. The shared pointers let a test check that
    // the very same texture and material objects were used, not just equal ones.
    struct Drawn {
        Rect rect;
        std::shared_ptr<Texture2D> texture;
        std::shared_ptr<Material> material;
    };
    // What the last GUI pass drew.
    static std::vector<Drawn> DrawnTextures() {
        std::vector<Drawn> drawn;
        for (auto* item : RecordingGui::Default().LastPass().All(GuiItemKind::Texture))
            drawn.push_back({item->rect, item->texture, item->material});
        return drawn;
    }

    std::shared_ptr<TextureOverlay> overlay;
    std::vector<std::shared_ptr<Texture2D>> textures;
};

TEST_F(TextureOverlayTest, TwoSquaresTouchTheRightEdgeOneUnderTheOther) {
    struct Case {
        int width, height;
        float x;
    };
    // A narrow screen puts them partly off its left edge; a low one cuts the second off: neither
    // clamps nor scales.
    const Case cases[] = {{1920, 1080, 1620}, {200, 720, -100}, {300, 400, 0}, {1280, 500, 980}};
    overlay->overlayTextures = {textures[0], textures[1]};
    for (auto& c : cases) {
        Screen::SetSize(c.width, c.height);
        StepFrame();
        auto drawn = DrawnTextures();
        ASSERT_EQ(drawn.size(), 2u) << c.width;
        // The first square begins 2 above the top edge and ends at 298, so a gap of 4 is left
        // before the second one at 302.
        EXPECT_EQ(drawn[0].rect, (Rect{c.x, -2, 300, 300})) << c.width;
        EXPECT_EQ(drawn[1].rect, (Rect{c.x, 302, 300, 300})) << c.width;
        EXPECT_EQ(drawn[0].texture, textures[0]);
        EXPECT_EQ(drawn[1].texture, textures[1]);
        EXPECT_EQ(drawn[0].material, overlay->overlayMaterial);
        EXPECT_EQ(drawn[1].material, overlay->overlayMaterial);
    }
    // With both textures present there must be no message about a missing one.
    EXPECT_FALSE(log.Contains("texture overlay"));
}

TEST_F(TextureOverlayTest, OnlyTheFirstTwoTexturesAreDrawn) {
    // All three prepared textures are assigned, one more than the overlay has squares for.
    overlay->overlayTextures = textures;
    StepFrame();
    auto drawn = DrawnTextures();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].texture, textures[0]);
    EXPECT_EQ(drawn[1].texture, textures[1]);
}

TEST_F(TextureOverlayTest, AnUnsetMaterialIsPassedOnUnset) {
    overlay->overlayTextures = {textures[0], textures[1]};
    // A missing material doesn't stop the drawing: both squares still appear, and the material is
    // handed on as null.
    overlay->overlayMaterial = nullptr;
    StepFrame();
    auto drawn = DrawnTextures();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].material, nullptr);
    EXPECT_EQ(drawn[1].material, nullptr);
}

TEST_F(TextureOverlayTest, WithFewerThanTwoTexturesItDrawsWhatThereIsAndSaysSoOnce) {
    struct Case {
        size_t count;
        size_t drawn;
    };
    for (auto [count, drawnCount] : {Case{0, 0}, Case{1, 1}}) {
        // Each case starts with a new overlay, so the report made for the first case can't silence
        // the one expected in the second.
        TearDown();
        SetUp();
        overlay->overlayTextures.assign(textures.begin(), textures.begin() + static_cast<long>(count));
        // Three frames are run to show that the message comes once and not once a frame.
        StepFrames(3);
        auto drawn = DrawnTextures();
        ASSERT_EQ(drawn.size(), drawnCount) << count;
        if (drawnCount == 1) {
            EXPECT_EQ(drawn[0].rect, (Rect{980, -2, 300, 300}));
        }
        // The message contains the number of textures, so a report from the other case would not
        // be counted here.
        EXPECT_EQ(
            log.Count("The texture overlay on 'Overlay' has " + std::to_string(count) + " of the 2 textures"),
            1u);
    }
}

TEST_F(TextureOverlayTest, TheSquaresFollowAChangeOfTheWindowSizeAtTheNextPass) {
    overlay->overlayTextures = {textures[0], textures[1]};
    StepFrame();
    EXPECT_EQ(DrawnTextures()[0].rect.x, 980.0f);
    // The width goes from 1280 to 1000 with no call to the overlay, and x follows from 980 to 700.
    // The position is thus worked out anew in each pass.
    Screen::SetSize(1000, 720);
    StepFrame();
    EXPECT_EQ(DrawnTextures()[0].rect.x, 700.0f);
    EXPECT_EQ(DrawnTextures()[1].rect.x, 700.0f);
}

TEST_F(TextureOverlayTest, SceneFilesNamePngTexturesAndAnInlineMaterial) {
    // 4 by 4 pixels of four bytes, all 255: an opaque white image.
    std::vector<uint8_t> pixels(4 * 4 * 4, 255);
    // libpng's simplified API needs the structure zeroed and its version set before any call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 4;
    image.format = PNG_FORMAT_RGBA;
    // libpng doesn't create folders, so the target folder has to exist before the image is
    // written.
    std::filesystem::create_directories(assetsDir / "Textures");
    // A row stride of 0 lets libpng work out the row length from the width and the format.
    ASSERT_TRUE(png_image_write_to_file(&image, (assetsDir / "Textures" / "White.png").c_str(), 0,
                                        pixels.data(), 0, nullptr));
    WriteFile(SceneManager::SceneFilePath("Overlay"), R"({"objects": [{"name": "Overlay", "components": [
        {"type": "TextureOverlay", "fields": {"overlayMaterial": {"name": "Tint", "color": [1, 0, 0, 0.5]},
         "overlayTextures": ["Textures/White.png", "Textures/Missing.png", "Textures/White.png"]}}]}]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("Overlay"));
    auto loaded = SceneManager::Objects()[0]->GetComponent<TextureOverlay>();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->overlayTextures.size(), 3u);
    EXPECT_EQ(loaded->overlayTextures[0]->Width(), 4);
    // A texture that fails to load leaves a null entry in its place, so the list keeps its length
    // and order.
    EXPECT_EQ(loaded->overlayTextures[1], nullptr);
    EXPECT_TRUE(log.Contains("Texture 'Textures/Missing.png' not loaded"));
    ASSERT_TRUE(loaded->overlayMaterial);
    EXPECT_EQ(loaded->overlayMaterial->Name(), "Tint");
    EXPECT_EQ(loaded->overlayMaterial->color, (Color{1, 0, 0, 0.5f}));

    StepFrame();
    auto drawn = DrawnTextures();
    // The missing texture keeps the second place. The third entry does not move up into it, so
    // just the first square is drawn.
    ASSERT_EQ(drawn.size(), 1u) << "a texture that did not load draws nothing";
    EXPECT_EQ(drawn[0].material, loaded->overlayMaterial);
}

} // namespace
