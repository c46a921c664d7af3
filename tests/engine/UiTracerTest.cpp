/*
 * Checks the lines a UiTracer prints for a loaded UI document, one frame at a time. The fixture
 * loads a small screen and points the tracer at a stream in memory; its TraceFrame steps a frame,
 * traces it and returns just the lines added since the previous call. The tests compare whole
 * frames: the first prints the full state, later ones only the differences, keyed by element name
 * with a number for repeats.
 */
#include "engine/player/UiTracer.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "tests/support/UiSceneFixture.h"

#include <cstdio>
#include <sstream>

using namespace engine;
using namespace engine::ui;

namespace {

// The element around progress has no name and gets no lines in the trace, while the named bar
// inside it does. host starts hidden and is traced nevertheless, with display=none.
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
        // The stream allocates the buffer itself and updates buffer and size when it is flushed or
        // closed. The address may change as it grows, so it must not be kept across frames.
        out = open_memstream(&buffer, &size);
        tracer = std::make_unique<UiTracer>(out);
    }

    void TearDown() override {
        // The order matters: the tracer uses the stream and goes first, closing the stream updates
        // buffer a last time, and only then may the buffer be freed, which open_memstream leaves
        // to the caller.
        tracer.reset();
        std::fclose(out);
        std::free(buffer);
        UiSceneFixture::TearDown();
    }

    // Steps a frame, traces it, and returns the lines it printed.
    std::vector<std::string> TraceFrame() {
        StepFrame();
        tracer->TraceFrame();
        // Sees only what has been flushed, so the tracer must have flushed its lines by the time
        // its TraceFrame returns.
        std::string text(buffer, size);
        std::vector<std::string> lines;
        // The stream is never rewound, so buffer holds the output of all frames so far. With 400
        // bytes consumed earlier and 450 there now, only the last 50 are split into lines.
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
    // Elements come in document order, and each prints text, value, enabled and display in that
    // order, leaving out what its kind lacks. An empty text still gets its line, as progress
    // shows.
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
                            }));
    EXPECT_EQ(TraceFrame(), Lines{}) << "nothing changed";
}

TEST_F(UiTracerTest, LaterFramesPrintOnlyWhatChanged) {
    TraceFrame();
    // A newline is printed as a backslash and an n, and a backslash is doubled. That keeps each
    // change on one line and the two cases distinguishable.
    root->Q<Label>("status")->SetText("Downloading\nfile 2 of 3\\done");
    root->Q<ProgressBar>("progress")->SetValue(42.5f);
    // One call gives five enabled lines, because the traced value is the one in the hierarchy:
    // panel, status, update, progress and rows. host lies outside panel and keeps its value.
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
    root->Q<Button>("update")->SetText("Update");
    EXPECT_EQ(TraceFrame(), Lines{});
}

TEST_F(UiTracerTest, RepeatedNamesAreNumberedAndRemovedElementsAreReported) {
    TraceFrame();
    auto rows = root->Q<ScrollView>("rows");
    // The first element of a name is printed plainly and the next one as number 1: row, then
    // row#1.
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
    // A new object, but the trace goes by name and number. It takes the place of the first row,
    // whose text thereby changes from first to second, while enabled and display stay equal and
    // print nothing. No element is left for row#1.
    auto row = std::make_shared<Label>("row");
    row->SetText("second");
    rows->Add(row);
    EXPECT_EQ(TraceFrame(), (Lines{"TRACE 3 row text=second", "TRACE 3 row#1 removed"}));
}
