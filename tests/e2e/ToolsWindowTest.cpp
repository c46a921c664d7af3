// The side tools as a person sees them: the player in a window on an Xvfb display of the test's
// own, checked from its screenshots.

#include "engine/world/Texture2D.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

using engine::Color;
using engine::Texture2D;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

double Luminance(Color c) {
    return 255 * (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
}

double Difference(Color a, Color b) {
    return 255 * std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

class ToolsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& display = testing_support::XvfbDisplay::Shared();
        ASSERT_FALSE(display.Name().empty()) << display.Error();
        display.Use();
        std::filesystem::copy(QUENMARK_BUILD_ASSETS_DIR, Assets(), std::filesystem::copy_options::recursive);
        m_scene = nlohmann::json::parse(ReadFile(SceneFile()));
    }

    std::filesystem::path Assets() const { return m_dir.Path() / "assets"; }
    std::filesystem::path SceneFile() const { return Assets() / "Scenes" / "Tools.scene.json"; }

    // The Tools scene of the test's assets, changed by `edit`.
    void EditScene(const std::function<void(nlohmann::json& objects)>& edit) {
        edit(m_scene["objects"]);
        WriteFile(SceneFile(), m_scene.dump());
    }
    static nlohmann::json& Object(nlohmann::json& objects, const std::string& name) {
        for (auto& object : objects)
            if (object["name"] == name)
                return object;
        throw std::runtime_error("no object " + name);
    }

    // Runs the scene in a window of `screen` with the script, in which "screenshot N" writes N.png
    // into the test's folder. Gives the screenshots 1 to `count`.
    std::vector<std::shared_ptr<Texture2D>> Shots(const std::string& scene, const std::string& screen,
                                                  const std::string& script, int count) {
        std::string text;
        for (size_t at = 0, next; at < script.size(); at = next + 1) {
            next = script.find('\n', at);
            std::string line = script.substr(at, next - at);
            if (line.starts_with("screenshot "))
                line = "screenshot " + (m_dir.Path() / (line.substr(11) + ".png")).string();
            text += line + "\n";
        }
        WriteFile(m_dir.Path() / "run.script", text + "quit 0\n");
        auto run = testing_support::RunProgram(
            "quenmark",
            {"--window", "--scene", scene, "--no-start-hook", "--screen", screen, "--assets",
             Assets().string(), "--data-dir", (m_dir.Path() / "data").string(), "--script",
             (m_dir.Path() / "run.script").string(), "--max-frames", "600"},
            m_dir.Path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::shared_ptr<Texture2D>> shots;
        for (int i = 1; i <= count; ++i) {
            std::string error;
            auto shot = Texture2D::Load(m_dir.Path() / (std::to_string(i) + ".png"), error);
            EXPECT_TRUE(shot) << error << "\n" << run.err;
            shots.push_back(shot);
        }
        return shots;
    }

    std::shared_ptr<Texture2D> Shot(const std::string& screen, const std::string& scene = "Tools") {
        auto shots = Shots(scene, screen, "frames 3\nscreenshot 1\n", 1);
        return shots.at(0);
    }

    TempDir m_dir;
    nlohmann::json m_scene;
};

// How many pixels left of the overlay have the red cube's colour.
int RedPixels(const Texture2D& shot) {
    int count = 0;
    for (int y = 0; y < shot.Height(); ++y)
        for (int x = 0; x < shot.Width() - 300; ++x) {
            Color c = shot.GetPixel(x, y);
            count += c.r > 0.55f && c.r - c.g > 0.3f && c.r - c.b > 0.3f;
        }
    return count;
}

} // namespace

TEST_F(ToolsWindowTest, TheGroundIsLitBrighterWithTheSunHighThanBelowTheHorizon) {
    auto groundLuminance = [&](double sunPitch) {
        EditScene([&](nlohmann::json& objects) {
            Object(objects, "Sun")["transform"]["rotation"] = {sunPitch, -30, 0};
        });
        auto shot = Shot("1280x720");
        double sum = 0;
        int samples = 0;
        for (int y = 620; y < 710; y += 10)
            for (int x = 40; x < 400; x += 20, ++samples)
                sum += Luminance(shot->GetPixel(x, y));
        return sum / samples;
    };
    double high = groundLuminance(50);   // 50 degrees above the horizon
    double below = groundLuminance(-30); // 30 degrees below it
    EXPECT_GT(high, below + 60) << "sun high " << high << ", below the horizon " << below;
    EXPECT_GT(below, 20) << "the ambient light still shows the ground";
}

TEST_F(ToolsWindowTest, TheCubeAheadGrowsOnScreenAsTheCameraFliesTowardsIt) {
    // Flown for 0.4 s at 10 units a second, whatever the frame rate: from 9 units before the cube's
    // face to about 5.
    auto shots = Shots(
        "Tools", "1280x720",
        "frames 2\nscreenshot 1\naxis Vertical 1\nsleep 400\naxis Vertical 0\nframes 2\nscreenshot 2\n", 2);
    ASSERT_TRUE(shots[0] && shots[1]);
    int before = RedPixels(*shots[0]), after = RedPixels(*shots[1]);
    EXPECT_GT(before, 2000) << "the cube is in view";
    EXPECT_GT(after, before * 2) << before << " red pixels, then " << after;
    Color centre = shots[1]->GetPixel(640, 360);
    EXPECT_GT(centre.r - centre.g, 0.3f) << "the cube is straight ahead";
}

TEST_F(ToolsWindowTest, TheOverlaySquaresSitAtTheRightEdgeAndNothingIsDrawnBeyondThem) {
    std::string error;
    std::shared_ptr<Texture2D> textures[2] = {
        Texture2D::Load(Assets() / "Textures" / "OverlayChecker.png", error),
        Texture2D::Load(Assets() / "Textures" / "OverlayGradient.png", error)};
    ASSERT_TRUE(textures[0] && textures[1]) << error;
    const float alpha = 0.9f; // the overlay material's

    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{200, 700}}) {
        SCOPED_TRACE(std::to_string(width) + " pixels wide");
        std::string screen = std::to_string(width) + "x" + std::to_string(height);
        m_scene = nlohmann::json::parse(ReadFile(QUENMARK_BUILD_ASSETS_DIR "/Scenes/Tools.scene.json"));
        EditScene([](nlohmann::json&) {});
        auto with = Shot(screen);
        EditScene([](nlohmann::json& objects) {
            objects.erase(
                std::remove_if(objects.begin(), objects.end(),
                               [](const nlohmann::json& object) { return object["name"] == "Overlay"; }),
                objects.end());
        });
        auto without = Shot(screen);
        ASSERT_TRUE(with && without);
        ASSERT_EQ(with->Width(), width);

        // Only pixels of the two squares (x - 300 .. x, -2 .. 298 and 302 .. 602) change.
        const int left = width - 300;
        auto inSquares = [&](int x, int y) {
            return x >= left && ((y >= -2 && y < 298) || (y >= 302 && y < 602));
        };
        int strayPixels = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!inSquares(x, y) && Difference(with->GetPixel(x, y), without->GetPixel(x, y)) > 3)
                    ++strayPixels;
        EXPECT_EQ(strayPixels, 0);

        // Inside, each texel's centre shows the texture over the world at the material's alpha.
        const int tops[2] = {-2, 302};
        for (int square = 0; square < 2; ++square) {
            int checked = 0, wrong = 0;
            for (int ty = 0; ty < 64; ty += 3)
                for (int tx = 0; tx < 64; tx += 3) {
                    int x = left + static_cast<int>((tx + 0.5) * 300 / 64);
                    int y = tops[square] + static_cast<int>((ty + 0.5) * 300 / 64);
                    if (x < 0 || y < 0 || y >= height)
                        continue;
                    Color texel = textures[square]->GetPixel(tx, ty), behind = without->GetPixel(x, y);
                    float a = alpha * texel.a;
                    Color expected{texel.r * a + behind.r * (1 - a), texel.g * a + behind.g * (1 - a),
                                   texel.b * a + behind.b * (1 - a), 1};
                    ++checked;
                    wrong += Difference(with->GetPixel(x, y), expected) > 16;
                }
            EXPECT_GT(checked, 40) << "square " << square;
            EXPECT_LE(wrong, checked / 20) << "square " << square << ": " << wrong << " of " << checked;
        }
    }
}

TEST_F(ToolsWindowTest, TheWebSocketTestScreenIsDrawnAndReadable) {
    auto shot = Shot("1280x720", "WebSocketTest");
    ASSERT_TRUE(shot);
    // The title's letters stand out from the background in the first row, at the panel's scale of
    // 1.6 (1280 / 800): a few hundred bright pixels over more than ten pixel rows.
    int bright = 0, top = 1000, bottom = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 1100; ++x)
            if (Luminance(shot->GetPixel(x, y)) > 170) {
                ++bright;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GT(bright, 200);
    EXPECT_GE(bottom - top, 10) << "letters of a readable height";
    // The state row says closed, in the closed colour.
    int red = 0;
    for (int y = 30; y < 90; ++y)
        for (int x = 0; x < 400; ++x) {
            Color c = shot->GetPixel(x, y);
            red += c.r > 0.8f && c.g < 0.35f && c.b < 0.35f;
        }
    EXPECT_GT(red, 30);
}
