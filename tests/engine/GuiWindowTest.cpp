/*
 * Drives the GUI, the drawing and the input through a real SDL window, one stepped frame at a
 * time. SetUp opens the window and puts one probe object in the scene, whose OnGUI runs whatever
 * function the test has stored in draw. Tests push SDL events or queue scripted input, step
 * frames, and then read the result from the recorded GUI pass, from the window's pixels and frame
 * count, or from the engine's static classes. An event or a queued action takes effect only in a
 * frame stepped after it.
 */
#include "engine/core/Application.h"
#include "engine/gui/GUI.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Camera.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"
#include "engine/world/Material.h"
#include "engine/world/MeshRenderer.h"
#include "engine/world/RenderSettings.h"
#include "engine/world/Screen.h"
#include "engine/world/Texture2D.h"
#include "tests/engine/TestWindow.h"
#include "tests/support/EngineFixture.h"

#include <SDL.h>

#include <cstdlib>
#include <functional>

using namespace engine;
using namespace engine::gui;

namespace {

class GuiWindowProbe : public Component {
public:
    std::function<void()> draw;
    void OnGUI() override {
        if (draw)
            draw();
    }
};

// The window front end on an Xvfb display, wired into the frame as the player does.
class GuiWindowTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test steps frames on a
        // window that did not open.
        ASSERT_TRUE(window.Open(320, 240, error)) << error;
        auto object = std::make_shared<GameObject>("Panel");
        // The probe looks up the fixture's draw on each call instead of holding a copy, so a test
        // can set it after SetUp has built the scene. Until then the GUI is empty.
        object->AddComponent<GuiWindowProbe>()->draw = [this] {
            if (draw)
                draw();
        };
        SceneManager::SetActiveScene(Scene{"Window", {object}});
    }

    void TearDown() override {
        // The window goes first, while the engine state set up by the base fixture is still there.
        window.Close();
        EngineFixture::TearDown();
    }

    static void Push(SDL_Event event) { testing_support::TestWindow::Push(event); }
    static void PushClick(float x, float y) { testing_support::TestWindow::PushClick(x, y); }
    static void PushKey(SDL_Keycode key, bool down) { testing_support::TestWindow::PushKey(key, down); }
    SDL_Color Pixel(float x, float y) {
        return window.Pixel(x, y, [this] { StepFrame(); });
    }

    static const GuiPass& Pass() { return GUI::Backend().Recorder()->LastPass(); }

    testing_support::TestWindow window;
    std::function<void()> draw;
};

TEST_F(GuiWindowTest, TheWindowsSizeIsTheScreens) {
    StepFrame();
    EXPECT_EQ(Screen::Width(), 320);
    EXPECT_EQ(Screen::Height(), 240);
}

TEST_F(GuiWindowTest, AMouseClickOnAButtonIsReportedOnceAndADisabledOneTakesNone) {
    int clicks = 0, disabledClicks = 0;
    draw = [&] {
        if (GUI::Button("Connect", {.width = 120}))
            ++clicks;
        // Applies to the items drawn after it, so Connect stays enabled and Close does not.
        GUI::SetEnabled(false);
        if (GUI::Button("Close", {.width = 120}))
            ++disabledClicks;
    };
    // The buttons must be laid out once before their places on the screen can be read. The
    // rectangles are copied, so they stay usable through the later frames.
    StepFrame();
    auto connect = Pass().Find(GuiItemKind::Button, "Connect")->screenRect;
    auto close = Pass().Find(GuiItemKind::Button, "Close")->screenRect;
    ASSERT_GT(connect.width, 100.0f) << "laid out at its width";
    ASSERT_GT(close.y, connect.y) << "one under the other";

    PushClick(connect.x + connect.width / 2, connect.y + connect.height / 2);
    // More frames than the click needs, so that a click reported again in a later frame would show
    // as a count above 1.
    StepFrames(3);
    EXPECT_EQ(clicks, 1);
    PushClick(close.x + close.width / 2, close.y + close.height / 2);
    StepFrames(3);
    EXPECT_EQ(disabledClicks, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(GuiWindowTest, AFrameIsDrawnOnlyWhenSomethingOnItMayHaveChanged) {
    int count = 0;
    draw = [&] { GUI::Label("Count " + std::to_string(count)); };
    auto& panel = *SceneManager::Objects().at(0);
    panel.AddComponent<Camera>();
    auto cube = panel.AddComponent<MeshRenderer>();
    // Lets the new camera and mesh be drawn first; the counting below starts from a screen that
    // has settled.
    StepFrames(3);
    // Steps four frames and tells how many of them the window really drew. A change must give 1:
    // one frame shows it and the other three are left out as unchanged.
    auto drawn = [&] {
        int64_t before = window->DrawnFrames();
        StepFrames(4);
        return window->DrawnFrames() - before;
    };
    EXPECT_EQ(drawn(), 0) << "an unchanged screen";

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"the GUI's text", [&] { ++count; }},
        {"the camera's object moved",
         [&] {
             panel.transform().SetPosition({0, 0, -3});
         }},
        {"a mesh's colour",
         [&] {
             cube->material = std::make_shared<Material>();
             cube->material->color = {1, 0, 0, 1};
         }},
        {"the ambient light", [&] { RenderSettings::SetAmbientIntensity(2); }},
        {"a window event",
         [&] {
             // Nothing in the scene changes here. An exposed window may have lost its contents, so
             // the event alone must cause a drawing.
             SDL_Event event{};
             event.type = SDL_WINDOWEVENT;
             event.window.event = SDL_WINDOWEVENT_EXPOSED;
             Push(event);
         }},
    };
    for (auto& change : changes) {
        change.make();
        EXPECT_EQ(drawn(), 1) << change.what;
    }
    // The render settings are static and would carry the ambient intensity of 2 beyond this test.
    RenderSettings::Reset();
}

TEST_F(GuiWindowTest, ARowPlacesItemsAtTheirWidthsScaledByTheMatrixWithoutOverlap) {
    draw = [] {
        // The matrix is given column by column: x and y are doubled, z and the origin stay. The
        // rectangles checked below are in screen pixels, after this scaling.
        GUI::SetMatrix(glm::mat4(glm::vec4(2, 0, 0, 0), glm::vec4(0, 2, 0, 0), glm::vec4(0, 0, 1, 0),
                                 glm::vec4(0, 0, 0, 1)));
        GUI::BeginHorizontal();
        GUI::Label("A", {.width = 60});
        GUI::Label("A caption far wider than its width", {.width = 10});
        GUI::Label("B");
        GUI::EndHorizontal();
        GUI::Label("Below");
    };
    StepFrame();
    auto& items = Pass().items;
    auto first = Pass().Find(GuiItemKind::Label, "A")->screenRect;
    auto wide = Pass().Find(GuiItemKind::Label, "A caption far wider than its width")->screenRect;
    auto last = Pass().Find(GuiItemKind::Label, "B")->screenRect;
    auto below = Pass().Find(GuiItemKind::Label, "Below")->screenRect;
    // Six entries for four labels: the pass records more than the labels, so items are looked up
    // by kind and text and not by index.
    ASSERT_EQ(items.size(), 6u);
    // The second label starts exactly where the first one's width ends, 60 * 2 = 120 pixels on, so
    // the row adds no gap between items.
    EXPECT_FLOAT_EQ(wide.x, first.x + 120) << "60 units at a scale of 2";
    EXPECT_EQ(wide.y, first.y) << "side by side";
    EXPECT_GT(last.x, wide.x + wide.width) << "a wider item pushes the next one on";
    // One pixel of slack allows the next line to begin right at the row's lower edge.
    EXPECT_GT(below.y, first.y + first.height - 1) << "the row ends with its group";
    EXPECT_GT(first.height, 20.0f) << "text scaled by 2";
}

TEST_F(GuiWindowTest, ScriptedInputStillReachesTheGuiInAWindow) {
    // The text lives outside the GUI code: each frame passes the current text in and takes back
    // what the field returns.
    std::string address = "a";
    int clicks = 0;
    draw = [&] {
        GUI::Label("Address");
        address = GUI::TextField(address);
        if (GUI::Button("Connect"))
            ++clicks;
    };
    StepFrame();
    // The field has no caption of its own, so the edit names it by the label drawn just before it.
    // Both actions are queued ahead of the frame that carries them out.
    GUI::Backend().Recorder()->QueueEdit("Address", "ws://127.0.0.1:1");
    GUI::Backend().Recorder()->QueueClick("Connect");
    StepFrame();
    EXPECT_EQ(address, "ws://127.0.0.1:1");
    EXPECT_EQ(clicks, 1);
    // Nothing is queued for this frame, so the field has to hand back the text it was given;
    // falling back to "a" would show here.
    StepFrame();
    EXPECT_EQ(address, "ws://127.0.0.1:1") << "the field shows the edit from then on";
}

TEST_F(GuiWindowTest, TexturesAreDrawnIntoTheirRectangleThroughTheMaterialsTint) {
    auto red = std::make_shared<Texture2D>(4, 4, Color{1, 0, 0, 1});
    auto material = std::make_shared<Material>();
    material->color = {0, 1, 1, 1}; // takes the red out: black where the texture is
    auto white = std::make_shared<Texture2D>(4, 4, Color::White());
    draw = [&] {
        // Starts two pixels above the window's upper edge, so the part that is cut off must not
        // shift or drop the rest.
        GUI::DrawTexture({20, -2, 100, 100}, red);
        GUI::DrawTexture({200, 100, 50, 50}, white, material);
    };
    StepFrame();
    // Inside the first rectangle, which spans x 20 to 120 and y -2 to 98. The second probe is the
    // centre of the white square, and the third lies between the two, at x 150.
    auto inside = Pixel(70, 40);
    EXPECT_EQ(inside.r, 255);
    EXPECT_EQ(inside.g, 0);
    auto tinted = Pixel(225, 125);
    // White times the tint (0, 1, 1) leaves no red and full green, which neither an untinted
    // texture nor a missing one would give.
    EXPECT_EQ(tinted.r, 0);
    EXPECT_EQ(tinted.g, 255);
    auto outside = Pixel(150, 40);
    EXPECT_LT(outside.r, 100) << "the background";
}

TEST_F(GuiWindowTest, KeysAndTheMouseReachTheGamesInputAndClosingTheWindowQuits) {
    StepFrame();
    PushKey(SDLK_f, true);
    PushKey(SDLK_w, true);
    PushKey(SDLK_LSHIFT, true);
    StepFrame();
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::F));
    EXPECT_TRUE(Input::GetKey(KeyCode::LeftShift));
    // The axis is at its full value in the very frame the key goes down; there is no ramp to wait
    // for.
    EXPECT_EQ(Input::GetAxis("Vertical"), 1.0f);
    // W is released while A goes down, both in one frame: the vertical axis must fall back to 0
    // and the horizontal one reach -1 together.
    PushKey(SDLK_w, false);
    PushKey(SDLK_a, true);
    StepFrame();
    EXPECT_EQ(Input::GetAxis("Vertical"), 0.0f);
    EXPECT_EQ(Input::GetAxis("Horizontal"), -1.0f);

    Cursor::SetLockState(CursorLockMode::Locked); // a locked cursor always steers
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 30;
    motion.motion.yrel = -10;
    Push(motion);
    StepFrame();
    // A tenth of the motion: 30 pixels give 3.0. SDL counts y downwards, so the -10 below comes
    // out as +1.0.
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse X"), 3.0f);
    EXPECT_FLOAT_EQ(Input::GetAxis("Mouse Y"), 1.0f) << "moving the mouse up looks up";
    StepFrame();
    EXPECT_EQ(Input::GetAxis("Mouse X"), 0.0f) << "no motion, no turn";

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    StepFrame();
    // Closing the window only raises a request. The frame still returns normally, and the flag is
    // left for the caller to act on.
    EXPECT_TRUE(Application::IsQuitRequested());
}

} // namespace
