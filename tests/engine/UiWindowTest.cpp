/*
 * Drives UI documents through a real window: SDL events go in, and the tests look at where
 * elements were drawn, what colour a pixel has and which callbacks ran. SetUp opens the window,
 * loads the screen and steps until it is shown, since positions exist just for what has been
 * drawn. Click looks up an element's rectangle, pushes a click at its middle and steps frames; the
 * handlers set up at the start then add the button's name to clicks. A change to the tree needs a
 * further frame before it can be seen or clicked.
 */
#include "engine/gui/GUI.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "tests/engine/TestWindow.h"
#include "tests/support/UiSceneFixture.h"

#include <SDL.h>

using namespace engine;
using namespace engine::ui;

namespace {

const char* const ScreenUxml = R"(<UXML>
    <Label name="title" text="Quenmark"/>
    <ProgressBar name="progress" value="50" title="Download"/>
    <VisualElement name="buttons" class="button-row">
        <Button name="update" text="Update"/>
        <Button name="enter" text="Enter" enabled="false"/>
        <Button name="quit" text="Quit"/>
    </VisualElement>
    <VisualElement name="locked" enabled="false">
        <Button name="locked-button" text="Locked"/>
    </VisualElement>
    <VisualElement name="extra">
        <Button name="extra-button" text="Extra"/>
    </VisualElement>
    <TextField name="host" value=""/>
    <Toggle name="preferred" text="Preferred"/>
</UXML>
)";

// The UI documents of a scene in the window front end on an Xvfb display, as a user sees
// them: clicks and typing go in as SDL events, what is drawn comes back as positions and pixels.
class UiWindowTest : public testing_support::UiSceneFixture {
protected:
    void SetUp() override {
        UiSceneFixture::SetUp();
        std::string error;
        ASSERT_TRUE(window.Open(640, 480, error)) << error;
        root = LoadUi(ScreenUxml);
        ASSERT_TRUE(root);
        // The handler copies the pointer to the name, which is a string literal and so outlives
        // the loop.
        for (const char* name : {"update", "enter", "quit", "locked-button", "extra-button"})
            root->Q<Button>(name)->Clicked([this, name] { clicks.push_back(name); });
        // A window of its own is laid out in its first frame and shown from the next.
        StepFrames(2);
    }

    void TearDown() override {
        window.Close();
        UiSceneFixture::TearDown();
    }

    // The result is empty for an element that is not drawn. The name must exist in the tree, as
    // the lookup is dereferenced; for an element taken out of the tree, ask the view with a
    // pointer kept from before.
    std::optional<gui::Rect> Drawn(const std::string& name) {
        return window->UiView().ScreenRect(*root->Q(name));
    }

    // A click at the middle of where the element was drawn, then frames for it to take effect.
    void ClickAt(const gui::Rect& rect) {
        testing_support::TestWindow::PushClick(rect.x + rect.width / 2, rect.y + rect.height / 2);
        StepFrames(3);
    }

    void Click(const std::string& name) {
        auto rect = Drawn(name);
        ASSERT_TRUE(rect) << name << " is not drawn";
        ClickAt(*rect);
    }

    void Type(const char* text) {
        testing_support::TestWindow::PushText(text);
        StepFrames(2);
    }

    // Reading a pixel runs a frame of its own, so two readings come from two successive frames.
    SDL_Color Pixel(float x, float y) {
        return window.Pixel(x, y, [this] { StepFrame(); });
    }

    testing_support::TestWindow window;
    std::shared_ptr<VisualElement> root;
    std::vector<std::string> clicks;
};

TEST_F(UiWindowTest, AClickReachesAnEnabledButtonAndNoDisabledOne) {
    Click("enter");
    // This button is enabled itself; what blocks it is the disabled element around it.
    Click("locked-button");
    EXPECT_TRUE(clicks.empty()) << "disabled itself, and disabled by its parent";
    Click("update");
    Click("quit");
    EXPECT_EQ(clicks, (std::vector<std::string>{"update", "quit"}));

    root->Q("enter")->SetEnabled(true);
    // The button has to be drawn as enabled once before it is clicked.
    StepFrame();
    Click("enter");
    EXPECT_EQ(clicks.back(), "enter") << "enabled later, it takes clicks from then on";
}

TEST_F(UiWindowTest, TheDocumentIsLaidOutTopToBottomWithARowOnOneLine) {
    auto title = Drawn("title"), progress = Drawn("progress"), update = Drawn("update"),
         enter = Drawn("enter"), quit = Drawn("quit"), host = Drawn("host");
    ASSERT_TRUE(title && progress && update && enter && quit && host);
    EXPECT_GT(title->width, 0.0f);
    EXPECT_GT(progress->y, title->y);
    EXPECT_GT(update->y, progress->y);
    EXPECT_EQ(enter->y, update->y) << "the row's buttons side by side";
    // The allowance of one pixel lets neighbours touch or overlap slightly: with update at x 10
    // and 60 wide, enter may start anywhere beyond 69.
    EXPECT_GT(enter->x, update->x + update->width - 1);
    EXPECT_GT(quit->x, enter->x + enter->width - 1);
    EXPECT_GT(host->y, update->y + update->height - 1);
}

TEST_F(UiWindowTest, AProgressBarIsFilledToItsValue) {
    auto bar = Drawn("progress");
    ASSERT_TRUE(bar);
    // Near the top edge, above the title written across the middle.
    float y = bar->y + 3;
    // With the value at 50 the fill ends at the middle, so the points at a quarter and at three
    // quarters lie on either side of it. At 100 the second point must have the colour of the
    // first.
    auto filled = Pixel(bar->x + bar->width * 0.25f, y);
    auto empty = Pixel(bar->x + bar->width * 0.75f, y);
    EXPECT_NE(std::tie(filled.r, filled.g, filled.b), std::tie(empty.r, empty.g, empty.b)) << "half full";

    root->Q<ProgressBar>("progress")->SetValue(100);
    StepFrame();
    auto full = Pixel(bar->x + bar->width * 0.75f, y);
    EXPECT_EQ(std::tie(full.r, full.g, full.b), std::tie(filled.r, filled.g, filled.b));
}

TEST_F(UiWindowTest, AHiddenElementIsNotDrawnAndTakesNoClick) {
    auto wasAt = Drawn("extra-button");
    ASSERT_TRUE(wasAt);
    root->Q("extra")->SetDisplay(DisplayStyle::None);
    StepFrame();
    EXPECT_FALSE(Drawn("extra")) << "display none hides the element";
    EXPECT_FALSE(Drawn("extra-button")) << "and everything inside it";
    EXPECT_TRUE(Drawn("update")) << "the rest is still there";
    // The rectangle was saved before hiding, as a hidden element has none. Whatever now stands at
    // that place, no button may report a click.
    ClickAt(*wasAt);
    EXPECT_TRUE(clicks.empty());

    root->Q("extra")->SetDisplay(DisplayStyle::Flex);
    StepFrame();
    Click("extra-button");
    EXPECT_EQ(clicks, std::vector<std::string>{"extra-button"});
}

TEST_F(UiWindowTest, ADocumentWithEverythingHiddenShowsNothing) {
    // The children are hidden one by one and the root stays displayed, so the document itself must
    // notice that it has nothing to show.
    for (auto& child : root->Children())
        child->SetDisplay(DisplayStyle::None);
    StepFrames(2);
    auto emptySpot = Pixel(320, 30);
    root->Q("title")->SetDisplay(DisplayStyle::Flex);
    StepFrames(2);
    auto shown = Drawn("title");
    ASSERT_TRUE(shown);
    // A point 2 pixels to the right of the title is taken for the document's background, beside
    // the letters. It must differ from the spot read while everything was hidden.
    auto panel = Pixel(shown->x + shown->width + 2, shown->y + 1);
    EXPECT_NE(std::tie(emptySpot.r, emptySpot.g, emptySpot.b), std::tie(panel.r, panel.g, panel.b))
        << "no empty frame where the document would stand";
}

TEST_F(UiWindowTest, TypingIntoAFieldAndSwitchingAToggleArriveAsValueChanges) {
    std::vector<std::pair<std::string, std::string>> edits;
    root->Q<TextField>("host")->RegisterValueChangedCallback([&](const ChangeEvent<std::string>& event) {
        edits.emplace_back(event.previousValue, event.newValue);
    });
    std::vector<bool> switched;
    root->Q<Toggle>("preferred")->RegisterValueChangedCallback([&](const ChangeEvent<bool>& event) {
        switched.push_back(event.newValue);
    });

    // The click gives the field the focus, without which the typed text would have nowhere to go.
    Click("host");
    Type("ab");
    Type("c");
    ASSERT_FALSE(edits.empty());
    // The first old value and the last new value are compared and not the number of events, so the
    // test holds whether "ab" arrives as one change or as two.
    EXPECT_EQ(edits.front().first, "");
    EXPECT_EQ(edits.back().second, "abc");
    EXPECT_EQ(root->Q<TextField>("host")->Value(), "abc");

    Click("preferred");
    EXPECT_EQ(switched, std::vector<bool>{true});
    EXPECT_TRUE(root->Q<Toggle>("preferred")->Value());
}

TEST_F(UiWindowTest, AClickHandlerMayRemoveTheButtonItWasDrawnFrom) {
    auto buttons = root->Q("buttons");
    // This pointer keeps the element alive after the row is cleared, so its rectangle can still be
    // asked for.
    auto update = root->Q("update");
    // This handler comes in addition to the one from SetUp, which still records the click. It
    // empties the row that holds the clicked button while the click is being handled, so the
    // button and its siblings leave the tree under the code that is drawing them.
    root->Q<Button>("quit")->Clicked([&] { buttons->Clear(); });
    Click("quit");
    EXPECT_EQ(clicks, std::vector<std::string>{"quit"});
    EXPECT_FALSE(window->UiView().ScreenRect(*update)) << "the row is empty now";
    EXPECT_TRUE(Drawn("title"));
}

} // namespace
