/*
 * Checks the text that UiTracer prints for a frame: a full listing at first, then lines for what
 * differs from the frame traced before. The fixture gives the tracer an in-memory stream, and its
 * TraceFrame steps the engine, traces and returns the lines added since the previous call. Because
 * the tracer remembers what it printed, tests that look at changes first trace a frame as the
 * starting point. Lines for UI elements come before those for scene objects and render settings.
 */
#include "engine/player/UiTracer.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/world/Light.h"
#include "engine/world/RenderSettings.h"
#include "tests/support/UiSceneFixture.h"

#include <cstdio>
#include <sstream>

using namespace engine;
using namespace engine::ui;

namespace {

// One VisualElement has no name: it gets no lines of its own, but the progress bar inside it does.
// The host field is hidden from the start and is traced nevertheless.
const char* const ScreenUxml = R"(<UXML>
    <VisualElement name="panel">
        <Label name="status" text="Ready"/>
        <Button name="update" text="Update"/>
        <VisualElement>
            <ProgressBar name="progress"/>
        </VisualElement>
        <ScrollView name="rows"/>
    </VisualElement>
    <TextField name="host" value="example.org" display="none"/>
</UXML>
)";

class UiTracerTest : public testing_support::UiSceneFixture {
protected:
    void SetUp() override {
        UiSceneFixture::SetUp();
        root = LoadUi(ScreenUxml);
        ASSERT_TRUE(root);
        // The C library updates buffer and size when the stream is flushed or closed, so reading
        // them after a trace relies on the tracer having flushed its lines.
        out = open_memstream(&buffer, &size);
        tracer = std::make_unique<UiTracer>(out);
    }

    void TearDown() override {
        // The tracer goes before the stream it was given. The buffer belongs to the caller and may
        // be freed once the stream is closed.
        tracer.reset();
        std::fclose(out);
        std::free(buffer);
        UiSceneFixture::TearDown();
    }

    // Steps a frame, traces it, and returns the lines it printed.
    std::vector<std::string> TraceFrame() {
        StepFrame();
        tracer->TraceFrame();
        // The stream's buffer grows with each frame and may move, so it is copied anew here;
        // consumed marks where the lines of this frame begin.
        std::string text(buffer, size);
        std::vector<std::string> lines;
        std::istringstream stream(text.substr(consumed));
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        consumed = text.size();
        return lines;
    }

    std::shared_ptr<VisualElement> root;
    std::FILE* out = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
    size_t consumed = 0;
    std::unique_ptr<UiTracer> tracer;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(UiTracerTest, TheFirstFramePrintsEveryNamedElement) {
    // Elements come in document order, a parent before its children, and each has its text or
    // value first, then enabled, then display. The object named Screen is the one that carries the
    // document.
    EXPECT_EQ(TraceFrame(), (Lines{
                                "TRACE 1 panel enabled=true",
                                "TRACE 1 panel display=flex",
                                "TRACE 1 status text=Ready",
                                "TRACE 1 status enabled=true",
                                "TRACE 1 status display=flex",
                                "TRACE 1 update text=Update",
                                "TRACE 1 update enabled=true",
                                "TRACE 1 update display=flex",
                                "TRACE 1 progress text=",
                                "TRACE 1 progress value=0",
                                "TRACE 1 progress enabled=true",
                                "TRACE 1 progress display=flex",
                                "TRACE 1 rows enabled=true",
                                "TRACE 1 rows display=flex",
                                "TRACE 1 host value=example.org",
                                "TRACE 1 host enabled=true",
                                "TRACE 1 host display=none",
                                "TRACE 1 Screen position=(0.0000, 0.0000, 0.0000)",
                                "TRACE 1 Screen rotation=(0.0000, 0.0000, 0.0000)",
                                "TRACE 1 render-settings ambient-intensity=1.0000",
                            }));
    EXPECT_EQ(TraceFrame(), Lines{}) << "nothing changed";
}

TEST_F(UiTracerTest, LaterFramesPrintOnlyWhatChanged) {
    TraceFrame();
    // The line break and the backslash are printed as escapes, so a change stays on one line of
    // the trace.
    root->Q<Label>("status")->SetText("Downloading\nfile 2 of 3\\done");
    root->Q<ProgressBar>("progress")->SetValue(42.5f);
    // The traced state includes that of the parents: disabling the panel turns status, update,
    // progress and rows to false as well, while host, which is outside the panel, keeps its state.
    root->Q<VisualElement>("panel")->SetEnabled(false);
    root->Q<TextField>("host")->SetDisplay(DisplayStyle::Flex);
    EXPECT_EQ(TraceFrame(), (Lines{
                                "TRACE 2 panel enabled=false",
                                "TRACE 2 status text=Downloading\\nfile 2 of 3\\\\done",
                                "TRACE 2 status enabled=false",
                                "TRACE 2 update enabled=false",
                                "TRACE 2 progress value=42.5",
                                "TRACE 2 progress enabled=false",
                                "TRACE 2 rows enabled=false",
                                "TRACE 2 host display=flex",
                            }));

    // A change undone within the frame is not seen.
    root->Q<Button>("update")->SetText("Again");
    // The text is compared when the frame is traced, and by then it is what the last trace saw.
    root->Q<Button>("update")->SetText("Update");
    EXPECT_EQ(TraceFrame(), Lines{});
}

TEST_F(UiTracerTest, RepeatedNamesAreNumberedAndRemovedElementsAreReported) {
    TraceFrame();
    auto rows = root->Q<ScrollView>("rows");
    // Both labels are named "row"; the first keeps the plain name and the second becomes row#1.
    for (const char* text : {"first", "second"}) {
        auto row = std::make_shared<Label>("row");
        row->SetText(text);
        rows->Add(row);
    }
    EXPECT_EQ(TraceFrame(), (Lines{
                                "TRACE 2 row text=first",
                                "TRACE 2 row enabled=true",
                                "TRACE 2 row display=flex",
                                "TRACE 2 row#1 text=second",
                                "TRACE 2 row#1 enabled=true",
                                "TRACE 2 row#1 display=flex",
                            }));

    // Rebuilding the rows with the same content shows nothing new; a shorter list loses its last row.
    rows->Clear();
    auto row = std::make_shared<Label>("row");
    row->SetText("second");
    rows->Add(row);
    // The new label is a different object but takes over the name "row", so it is compared with
    // the old first row: its text went from first to second, and enabled and display are the same
    // and stay silent.
    EXPECT_EQ(TraceFrame(), (Lines{"TRACE 3 row text=second", "TRACE 3 row#1 removed"}));
}

TEST_F(UiTracerTest, TheWorldFollowsTheUiLinesWithWhatMovedOrChangedLight) {
    // Two objects share the name Screen, and one has an empty name, for which no lines are
    // expected. The indexes used below follow the order of this list.
    testing_support::WriteFile(assetsDir / "Scenes" / "World.scene.json", R"({"objects": [
        {"name": "Screen", "components": [{"type": "UIDocument", "fields": {"source": "UI/Screen.uxml"}}]},
        {"name": "Sun", "components": [{"type": "Light"}]},
        {"name": "Screen"},
        {"name": ""}]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("World"));
    // The scene loaded in SetUp has been replaced, so the root must be fetched again from the new
    // document.
    root = Document().RootVisualElement();
    auto& sun = *SceneManager::Objects().at(1);
    auto light = sun.GetComponent<Light>();
    auto& twin = *SceneManager::Objects().at(2);
    TraceFrame();

    // Values are compared as printed, with 4 decimals: 1.23456 gives 1.2346, and -0.00001 gives
    // 0.0000 without a minus sign.
    sun.transform().SetPosition({1.23456f, -0.00001f, -7});
    // Angles are printed from 0 up to 360, so -10 appears as 350.
    sun.transform().SetEulerAngles({-10, 90, 0});
    light->intensity = 2.5f;
    twin.transform().SetPosition({0, 0.00004f, 0}); // below what 4 decimals show
    RenderSettings::SetAmbientIntensity(1.61427f);
    root->Q<Label>("status")->SetText("Evening");
    EXPECT_EQ(TraceFrame(), (Lines{
                                "TRACE 2 status text=Evening",
                                "TRACE 2 Sun position=(1.2346, 0.0000, -7.0000)",
                                "TRACE 2 Sun rotation=(350.0000, 90.0000, 0.0000)",
                                "TRACE 2 Sun intensity=2.5000",
                                "TRACE 2 render-settings ambient-intensity=1.6143",
                            }));

    // The intensity set before is unchanged and is not printed again. The second Screen object is
    // numbered just as elements with equal names are.
    light->color = {1, 0.55f, 0.25f, 0.5f};
    twin.transform().SetPosition({0, 3, 0});
    EXPECT_EQ(TraceFrame(), (Lines{"TRACE 3 Sun color=(1.0000, 0.5500, 0.2500, 0.5000)",
                                   "TRACE 3 Screen#1 position=(0.0000, 3.0000, 0.0000)"}));
    // The ambient intensity is global, and the first test expects it to be 1, so it must not stay
    // changed after this one.
    RenderSettings::Reset();
}
