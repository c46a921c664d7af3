/*
 * Checks the immediate-mode GUI through the recorder that notes every pass. Show puts one
 * component per drawing function into the scene, a frame runs their OnGUI, and the tests read the
 * recorded items from the last pass. Clicks and edits are queued between frames and come back as
 * the return values of the controls in the next pass. The recorder is shared by all tests, so
 * SetUp resets it.
 */
#include "engine/gui/GUI.h"
#include "engine/gui/RecordingGui.h"
#include "engine/scene/SceneManager.h"
#include "tests/support/EngineFixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <functional>

using namespace engine;
using namespace engine::gui;

namespace {

// A component whose OnGUI is the test's.
class GuiProbe : public Component {
public:
    std::function<void()> draw;
    void OnGUI() override {
        if (draw)
            draw();
    }
};

class GuiTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Without this, passes counted or input queued by an earlier test would carry over; the
        // first test below expects a pass count of exactly 1.
        recording().Reset();
    }

    // One object per drawing function, in scene order.
    void Show(std::vector<std::function<void()>> draws) {
        Scene scene{"GuiTest", {}};
        int n = 0;
        for (auto& draw : draws) {
            // The objects are named Panel0, Panel1 and so on in drawing order; the test on open
            // groups looks for 'Panel0' in the log.
            auto object = std::make_shared<GameObject>("Panel" + std::to_string(n++));
            object->AddComponent<GuiProbe>()->draw = std::move(draw);
            scene.objects.push_back(object);
        }
        SceneManager::SetActiveScene(std::move(scene));
    }

    static RecordingGui& recording() { return RecordingGui::Default(); }
    static const GuiPass& pass() { return recording().LastPass(); }
};

TEST_F(GuiTest, APassRecordsEveryControlWithItsStateLayoutAndGroup) {
    std::string address = "ws://127.0.0.1:1";
    Show({[&] {
        GUI::SetMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(1.6f, 1.6f, 1.0f)));
        GUI::BeginHorizontal();
        GUI::Label("Title", {.width = 700});
        // Each item keeps the state it was drawn with. "Title" stays white and "60 fps" green,
        // although the colour is set back to white before the pass ends.
        GUI::SetContentColor({0.1f, 1, 0.1f, 1});
        GUI::Label("60 fps", {.width = 80});
        GUI::SetContentColor(Color::White());
        GUI::EndHorizontal();
        GUI::SetEnabled(false);
        GUI::Label("Address");
        address = GUI::TextField(address, {.width = 790});
        GUI::SetEnabled(true);
        // The call returns the scroll position to use from now on; with no scrolling it is the one
        // passed in.
        auto scroll = GUI::BeginScrollView({0, 5}, {.width = 790, .maxHeight = 180});
        EXPECT_EQ(scroll, glm::vec2(0, 5));
        GUI::Label("log line");
        GUI::EndScrollView();
    }});
    StepFrame();

    ASSERT_EQ(recording().PassCount(), 1);
    auto rows = pass().TopLevelGroups();
    // The horizontal row and the scroll view. Controls outside a group, such as the address field,
    // are not counted, and the values are indexes into the pass's items.
    ASSERT_EQ(rows.size(), 2u);
    auto firstRow = pass().Children(rows[0]);
    ASSERT_EQ(firstRow.size(), 2u);
    EXPECT_EQ(firstRow[0]->text, "Title");
    EXPECT_EQ(firstRow[0]->layout.width, 700.0f);
    EXPECT_EQ(firstRow[0]->state.contentColor, Color::White());
    EXPECT_EQ(firstRow[1]->text, "60 fps");
    EXPECT_EQ(firstRow[1]->state.contentColor, (Color{0.1f, 1, 0.1f, 1}));
    EXPECT_FLOAT_EQ(firstRow[1]->state.matrix[0][0], 1.6f);

    // Fields are found by the label before them, since their own text changes with every edit.
    auto* field = pass().Find(GuiItemKind::TextField, "Address");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text, "ws://127.0.0.1:1");
    EXPECT_FALSE(field->state.enabled);
    // A group of -1 means that the item lies in no group.
    EXPECT_EQ(field->group, -1);

    auto* view = &pass().items[rows[1]];
    EXPECT_EQ(view->kind, GuiItemKind::BeginScrollView);
    EXPECT_EQ(view->layout.maxHeight, 180.0f);
    // An option that was not given stays empty, which differs from a height of 0.
    EXPECT_FALSE(view->layout.minHeight.has_value());
    ASSERT_EQ(pass().Children(rows[1]).size(), 1u);
    EXPECT_EQ(pass().Children(rows[1])[0]->text, "log line");
}

TEST_F(GuiTest, AQueuedClickReachesOnlyTheNextPassAndOnlyTheAddressedButton) {
    std::vector<std::string> clicks;
    Show({[&] {
        // Three buttons share one text, so they are told apart by their order in the pass, counted
        // from 0: "Use" with 2 is the last of them.
        for (int row = 0; row < 3; ++row)
            if (GUI::Button("Use"))
                clicks.push_back("Use#" + std::to_string(row));
        if (GUI::Button("Clear"))
            clicks.push_back("Clear");
    }});
    StepFrame();
    recording().QueueClick("Use", 2);
    recording().QueueClick("Clear");
    EXPECT_TRUE(clicks.empty()) << "queued input waits for the next pass";
    StepFrame();
    EXPECT_EQ(clicks, (std::vector<std::string>{"Use#2", "Clear"}));
    EXPECT_TRUE(pass().Find(GuiItemKind::Button, "Use", 2)->clicked);
    EXPECT_FALSE(pass().Find(GuiItemKind::Button, "Use", 0)->clicked);
    // This pass has no input left, so a click that was not used up would show here as a third
    // entry.
    StepFrame();
    EXPECT_EQ(clicks.size(), 2u) << "a click is delivered once";
    EXPECT_FALSE(log.Contains("dropped"));
}

TEST_F(GuiTest, ADisabledControlTakesNoClickOrEdit) {
    std::string text = "typed before";
    bool on = false;
    int clicks = 0;
    Show({[&] {
        // The state covers all three controls below. Each queued input is used up with one
        // warning, which makes three, and the variables keep their values because the controls
        // return what they were given.
        GUI::SetEnabled(false);
        if (GUI::Button("Send"))
            ++clicks;
        GUI::Label("Message");
        text = GUI::TextArea(text);
        on = GUI::Toggle(on, "Log");
    }});
    StepFrame();
    recording().QueueClick("Send");
    recording().QueueEdit("Message", "new text");
    recording().QueueClick("Log");
    StepFrame();
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(text, "typed before");
    EXPECT_FALSE(on);
    EXPECT_EQ(log.Count("was disabled when the scripted input reached it"), 3u);
}

TEST_F(GuiTest, EditsFindFieldsByTheLabelBeforeThemAndTogglesFlipOnAClick) {
    std::string address = "a", message = "m";
    bool logging = true;
    Show({[&] {
        GUI::Label("Address");
        address = GUI::TextField(address);
        GUI::Label("Message");
        message = GUI::TextArea(message, {.width = 790, .minHeight = 50});
        logging = GUI::Toggle(logging, "Log");
    }});
    StepFrame();
    // Naming "Message" must leave the address alone, though both are text controls. The toggle
    // takes a click like a button and returns the opposite of the value passed in.
    recording().QueueEdit("Message", "hello there");
    recording().QueueClick("Log");
    StepFrame();
    EXPECT_EQ(address, "a");
    EXPECT_EQ(message, "hello there");
    EXPECT_FALSE(logging);
    // In the pass that delivers the edit, the new text is in edited. It becomes the item's text
    // one pass later, when the drawing code passes back the value it stored.
    EXPECT_EQ(pass().Find(GuiItemKind::TextArea, "Message")->edited, "hello there");
    StepFrame();
    EXPECT_EQ(pass().Find(GuiItemKind::TextArea, "Message")->text, "hello there");
    EXPECT_FALSE(pass().Find(GuiItemKind::Toggle, "Log")->value);
}

TEST_F(GuiTest, InputForAControlThePassDoesNotDrawIsDroppedWithAWarning) {
    Show({[] { GUI::Button("Connect"); }});
    StepFrame();
    // One "Connect" is drawn, with index 0, so index 1 finds nothing; the edit finds no field at
    // all. Both are dropped at the end of one pass instead of waiting for a later one.
    recording().QueueClick("Connect", 1);
    recording().QueueEdit("Address", "x");
    StepFrame();
    auto warnings = log.MessagesAt(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("\"Connect\" #1 was dropped"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("Button \"Connect\""), std::string::npos) << "names what the pass drew";
    EXPECT_FALSE(recording().HasQueuedInput());
}

TEST_F(GuiTest, EachComponentStartsWithTheDefaultStateAndItsOpenGroupsAreClosed) {
    Show({[] {
              // The first panel changes every kind of state checked below and leaves two groups
              // open. If any of it leaked, the second panel's label would be disabled, red, scaled
              // or inside a group.
              GUI::SetEnabled(false);
              GUI::SetColor({1, 0, 0, 1});
              GUI::SetMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(2, 2, 1)));
              GUI::BeginHorizontal();
              GUI::BeginScrollView({});
              GUI::Label("inside");
          },
          [] { GUI::Label("next panel"); }});
    StepFrame();
    auto* next = pass().Find(GuiItemKind::Label, "next panel");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->group, -1);
    EXPECT_TRUE(next->state.enabled);
    EXPECT_EQ(next->state.color, Color::White());
    EXPECT_EQ(next->state.matrix, glm::mat4(1.0f));
    EXPECT_EQ(log.Count("The GUI of 'Panel0' left 2 layout group(s) open"), 1u);
}

TEST_F(GuiTest, MisusedCallsAreErrorsOfTheComponentNotOfThePass) {
    Show({[] {
              GUI::BeginHorizontal();
              // The innermost open group is a horizontal one, so this throws. The exception ends
              // this component's OnGUI and is logged once, and the pass goes on with the next
              // component.
              GUI::EndScrollView();
          },
          [] { GUI::Label("still drawn"); }});
    StepFrame();
    auto errors = log.MessagesAt(LogLevel::Exception);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(
        errors[0].find("EndScrollView has no open scroll view to end; the open one is a horizontal group"),
        std::string::npos)
        << errors[0];
    EXPECT_NE(pass().Find(GuiItemKind::Label, "still drawn"), nullptr);
    // No pass is running here, so there is nothing to draw into and the caller gets the exception
    // itself.
    EXPECT_THROW(GUI::Label("outside"), std::logic_error);
}

TEST_F(GuiTest, TexturesAreRecordedWithTheirRectangleAndMaterialAndUnsetOnesDrawNothing) {
    auto texture = std::make_shared<Texture2D>(4, 4, Color{1, 0, 0, 1});
    auto material = std::make_shared<Material>();
    Show({[&] {
        GUI::DrawTexture({1620, -2, 300, 300}, texture, material);
        // An empty reference is skipped without an error, which leaves one texture in the pass.
        // The rectangle of the other is recorded as given, with its y of -2.
        GUI::DrawTexture({1620, 302, 300, 300}, Ref<Texture2D>());
    }});
    StepFrame();
    auto textures = pass().All(GuiItemKind::Texture);
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0]->rect, (Rect{1620, -2, 300, 300}));
    EXPECT_EQ(textures[0]->texture, texture);
    EXPECT_EQ(textures[0]->material, material);
}

} // namespace
