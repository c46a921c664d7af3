/*
 * Tests the path from a UXML file on disk to a live element tree: loading, instantiating, error
 * messages, the asset cache, the UIDocument component and scheduled actions. The fixture writes
 * documents under the UI folder of a test assets directory. Tests of the asset call Load directly
 * and look at the exception's text, while tests of the component go through a scene and look at
 * the log and at the root element. The scheduling tests step frames and compare frame numbers.
 */
#include "engine/core/Time.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiDocumentException.h"
#include "engine/ui/UiSystem.h"
#include "engine/ui/VisualTreeAsset.h"
#include "tests/support/UiSceneFixture.h"

using namespace engine;
using namespace engine::ui;
using testing_support::WriteFile;

namespace {

class UiDocumentTest : public testing_support::UiSceneFixture {
protected:
    // The returned path is what Load takes and what its error messages begin with, so tests build
    // the expected text from it.
    std::filesystem::path Write(const std::string& name, const std::string& uxml) {
        auto file = assetsDir / "UI" / name;
        WriteFile(file, uxml);
        return file;
    }

    // The message of the error Load raises, or "" when it loads.
    std::string LoadError(const std::filesystem::path& file) {
        try {
            VisualTreeAsset::Load(file);
        } catch (const UiDocumentException& error) {
            return error.what();
        }
        return "";
    }
};

// The template path is relative to the document: with this file at UI/Launcher.uxml, the row is
// read from UI/Rows/Row.uxml. The ui: prefix is used here and left out in the row, so both
// spellings are loaded together.
const char* const LauncherUxml = R"(<ui:UXML xmlns:ui="UnityEngine.UIElements">
    <ui:Template name="Row" src="Rows/Row.uxml"/>
    <ui:VisualElement name="screen" class="screen dark">
        <ui:Label name="status" text="Ready"/>
        <ui:Button name="update" text="Update"/>
        <ui:Button name="enter" text="Enter" enabled="false"/>
        <ui:ProgressBar name="progress" value="140" title="Download"/>
        <ui:VisualElement name="settings" style="width: 10px; display: none;">
            <ui:Toggle name="auto" text="Choose servers" value="true"/>
            <ui:ScrollView name="list">
                <ui:Instance template="Row" name="first"/>
            </ui:ScrollView>
        </ui:VisualElement>
    </ui:VisualElement>
</ui:UXML>
)";

const char* const RowUxml = R"(<UXML>
    <VisualElement name="row" class="row">
        <TextField name="host" value="example.org" style="flex-grow: 1"/>
        <Button name="use" text="Use"/>
    </VisualElement>
</UXML>
)";

} // namespace

TEST_F(UiDocumentTest, InstantiateBuildsTheElementsWithTheirAttributes) {
    // The row has to be on disk before the launcher is loaded, because Load itself reads the
    // templates and fails when one is absent.
    Write("Rows/Row.uxml", RowUxml);
    auto root = VisualTreeAsset::Load(Write("Launcher.uxml", LauncherUxml))->Instantiate();

    auto screen = root->Q<VisualElement>("screen");
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->ClassList(), (std::vector<std::string>{"screen", "dark"}));
    EXPECT_EQ(root->Q<Label>("status")->Text(), "Ready");
    EXPECT_EQ(root->Q<Button>("update")->Text(), "Update");
    EXPECT_TRUE(root->Q<Button>("update")->EnabledSelf());
    EXPECT_FALSE(root->Q<Button>("enter")->EnabledSelf());
    // The document says 140; the bar limits the value to 100.
    EXPECT_EQ(root->Q<ProgressBar>("progress")->Value(), 100);
    EXPECT_EQ(root->Q<ProgressBar>("progress")->Title(), "Download");
    EXPECT_EQ(root->Q<VisualElement>("settings")->Display(), DisplayStyle::None) << "from its style";
    EXPECT_EQ(root->Q<VisualElement>("settings")->StyleWidth(), 10);
    EXPECT_EQ(root->Q<VisualElement>("status")->StyleWidth(), 0) << "as wide as its content";
    EXPECT_TRUE(root->Q<Toggle>("auto")->Value());
    EXPECT_EQ(root->Q<Toggle>("auto")->Text(), "Choose servers");

    auto list = root->Q<ScrollView>("list");
    // The instance is an element of its own in the list. It takes its name from the Instance tag
    // and holds the template's elements beneath it.
    ASSERT_EQ(list->Children().size(), 1u);
    auto instance = list->Children()[0];
    EXPECT_EQ(instance->Name(), "first");
    EXPECT_EQ(instance->Q<TextField>("host")->Value(), "example.org");
    EXPECT_TRUE(instance->Q<VisualElement>("row")->ClassListContains("row"));
    EXPECT_EQ(instance->Q<TextField>("host")->FlexGrow(), 1);
    EXPECT_EQ(instance->Q<Button>("use")->FlexGrow(), 0);
}

TEST_F(UiDocumentTest, EveryInstantiationIsANewIndependentTree) {
    auto asset = VisualTreeAsset::Load(Write("Row.uxml", RowUxml));
    auto first = asset->Instantiate();
    auto second = asset->Instantiate();
    // Comparing the pointers first shows that the trees share no host field; the edits below then
    // show that no state is shared either.
    ASSERT_NE(first->Q<TextField>("host"), second->Q<TextField>("host"));

    first->Q<TextField>("host")->SetValue("changed");
    first->Q<Button>("use")->SetEnabled(false);
    first->Q<VisualElement>("row")->AddToClassList("selected");
    EXPECT_EQ(second->Q<TextField>("host")->Value(), "example.org");
    EXPECT_TRUE(second->Q<Button>("use")->EnabledSelf());
    EXPECT_FALSE(second->Q<VisualElement>("row")->ClassListContains("selected"));
    // A tree made after the edits still has the document's value, so changing an instance does not
    // write back to the asset.
    EXPECT_EQ(asset->Instantiate()->Q<TextField>("host")->Value(), "example.org");
}

TEST_F(UiDocumentTest, AFaultyDocumentNamesItsFileAndLine) {
    struct Case {
        const char* uxml;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"<UXML>\n  <Label name=\"a\">\n  </Button>\n</UXML>\n", 3, "malformed"},
        {"<UXML>\n<Label text=\"unclosed>\n</UXML>", 2, "malformed"},
        {"<UXML>\n\n  <Buton name=\"update\"/>\n</UXML>\n", 3, "unknown element kind <Buton>"},
        {"<UXML>\n  <Button\n     name=\"update\" enabled=\"maybe\"/>\n</UXML>\n", 2, "enabled=\"maybe\""},
        {"<UXML>\n<ProgressBar value=\"half\"/>\n</UXML>\n", 2, "value=\"half\" is not a number"},
        {"<UXML>\n<VisualElement display=\"hidden\"/>\n</UXML>\n", 2, "display \"hidden\""},
        {"<UXML>\n<Toggle value=\"yes\"/>\n</UXML>\n", 2, "value=\"yes\""},
        {"<UXML>\n<Label style=\"width: 4em\"/>\n</UXML>\n", 2, "width: 4em is not a width in pixels"},
        {"<UXML>\n<Label style=\"width: -4px\"/>\n</UXML>\n", 2, "width: -4px is less than nothing"},
        {"<UXML>\n<Label style=\"flex-grow: much\"/>\n</UXML>\n", 2, "flex-grow=\"much\" is not a number"},
        {"<UXML>\n\n<Instance template=\"Missing\"/>\n</UXML>\n", 3, "'Missing'"},
        {"<UXML>\n<Template name=\"Row\" src=\"Absent.uxml\"/>\n</UXML>\n", 2,
         "Absent.uxml: the UI document cannot be read"},
        {"<UXML>\n<Template name=\"Self\" src=\"Faulty.uxml\"/>\n</UXML>\n", 2, "uses itself"},
        {"\n<Screen/>\n", 2, "<UXML>"},
    };
    for (auto& c : cases) {
        // The same path is rewritten for each case, so Load must read the file afresh and not
        // return an earlier result.
        auto file = Write("Faulty.uxml", c.uxml);
        std::string error = LoadError(file);
        EXPECT_NE(error.find(file.string() + ":" + std::to_string(c.line) + ": "), std::string::npos)
            << c.uxml << "\n"
            << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.uxml << "\n" << error;
    }
}

// Elements nested `depth` deep, one per line; the innermost is a Label named "deepest".
std::string Nested(int depth, const std::string& innermost = "<Label name=\"deepest\"/>") {
    std::string uxml = "<UXML>\n";
    for (int i = 1; i < depth; ++i)
        uxml += "<VisualElement>\n";
    uxml += innermost + "\n";
    for (int i = 1; i < depth; ++i)
        uxml += "</VisualElement>\n";
    return uxml + "</UXML>\n";
}

TEST_F(UiDocumentTest, ADocumentNestedTooDeepIsRefusedWithoutExhaustingTheStack) {
    // A depth of exactly MaxDepth must still load and instantiate; one more is the first to be
    // refused.
    const int limit = VisualTreeAsset::MaxDepth;
    auto fits = Write("Fits.uxml", Nested(limit));
    ASSERT_EQ(LoadError(fits), "");
    EXPECT_TRUE(VisualTreeAsset::Load(fits)->Instantiate()->Q<Label>("deepest"));

    // The message is the same for the three depths, because the fault is reported at the first
    // element past the limit, however many follow. The huge depths would show a loader that
    // recurses through the whole document before checking.
    for (int depth : {limit + 1, 10000, 200000}) {
        auto file = Write("Deep.uxml", Nested(depth));
        std::string error = LoadError(file);
        // The first element past the limit is on line limit + 2.
        EXPECT_EQ(error.rfind(file.string() + ":" + std::to_string(limit + 2) +
                                  ": the elements are nested more than",
                              0),
                  0u)
            << depth << ": " << error;
    }
}

TEST_F(UiDocumentTest, TheElementsOfTemplatesCountInTheDepth) {
    // An instance at depth half puts the template's deepest element at 2 * half, which fits. One
    // level deeper gives 2 * half + 1, which is past the limit as long as MaxDepth is even; with
    // an odd MaxDepth it would just fit and the second half of this test would fail.
    const int half = VisualTreeAsset::MaxDepth / 2;
    Write("Inner.uxml", Nested(half));
    auto instance = "<Instance template=\"Inner\"/>";
    auto header = "<UXML>\n<Template name=\"Inner\" src=\"Inner.uxml\"/>\n";
    // An instance at depth d puts the template's elements at d + 1 and below.
    auto fits = Write("Fits.uxml", header + Nested(half, instance).substr(7));
    EXPECT_EQ(LoadError(fits), "");
    auto deeper = Write("Deeper.uxml", header + Nested(half + 1, instance).substr(7));
    std::string error = LoadError(deeper);
    // The Template tag adds a line, so here an element at depth d stands on line d + 2 and the
    // instance at half + 1 on line half + 3. The fault is reported in the outer document, at the
    // instance, as the template is within the limit by itself.
    EXPECT_EQ(
        error.rfind(deeper.string() + ":" + std::to_string(half + 3) + ": the elements are nested more than",
                    0),
        0u)
        << error;
}

TEST_F(UiDocumentTest, AFaultInsideATemplateNamesTheTemplatesFile) {
    auto row = Write("Row.uxml", "<UXML>\n  <Row/>\n</UXML>\n");
    std::string error =
        LoadError(Write("List.uxml", "<UXML>\n<Template name=\"Row\" src=\"Row.uxml\"/>\n</UXML>"));
    // The position is the one inside the template, although it was the list that was loaded.
    EXPECT_EQ(error.rfind(row.string() + ":2: unknown element kind <Row>", 0), 0u) << error;
}

TEST_F(UiDocumentTest, AMissingFileIsAnErrorNamingIt) {
    auto file = assetsDir / "UI" / "Nowhere.uxml";
    std::string error = LoadError(file);
    // No line number follows the path here, as there is no content to point into.
    EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

TEST_F(UiDocumentTest, AnUnknownAttributeIsIgnoredWithAWarningOnce) {
    auto asset =
        VisualTreeAsset::Load(Write("Screen.uxml", "<UXML>\n<Label name=\"a\" txt=\"typo\"/>\n</UXML>"));
    // Two trees are built from one asset, yet the warning is expected a single time.
    asset->Instantiate();
    asset->Instantiate();
    EXPECT_EQ(log.Count("Screen.uxml:2: <Label> has no attribute 'txt'"), 1u);
}

TEST_F(UiDocumentTest, LoadAssetReadsUnderTheAssetsFolderAndKeepsTheAsset) {
    Write("Row.uxml", RowUxml);
    auto first = VisualTreeAsset::LoadAsset("UI/Row.uxml");
    ASSERT_TRUE(first);
    // Both spellings lead to one file, so the cache must return the same object and not merely an
    // equal one.
    EXPECT_EQ(VisualTreeAsset::LoadAsset("UI/./Row.uxml"), first);

    // Where Load throws, LoadAsset logs the error and returns null.
    EXPECT_EQ(VisualTreeAsset::LoadAsset("UI/Missing.uxml"), nullptr);
    EXPECT_EQ(log.Count("Missing.uxml"), 1u);
}

TEST_F(UiDocumentTest, UIDocumentInASceneFileShowsItsDocument) {
    Write("Rows/Row.uxml", RowUxml);
    auto root = LoadUi(LauncherUxml, "Launcher.uxml");
    ASSERT_TRUE(root);
    EXPECT_EQ(Document().Source(), "UI/Launcher.uxml");
    EXPECT_EQ(root->Q<Button>("update")->Text(), "Update");
    EXPECT_EQ(UiSystem::DocumentRoots(), std::vector<std::shared_ptr<VisualElement>>{root});
    // The host field comes from the row template, so the search reaches into instances.
    EXPECT_EQ(UiSystem::FindAll("host").size(), 1u);
}

TEST_F(UiDocumentTest, UIDocumentWithAnUnreadableDocumentHasNoRoot) {
    auto root = LoadUi("<UXML>\n<Label>\n</UXML>\n");
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(log.Count("Screen.uxml:3: the XML is malformed"), 1u);
    EXPECT_TRUE(UiSystem::DocumentRoots().empty());
}

TEST_F(UiDocumentTest, UIDocumentWithoutASourceSaysSo) {
    // The component has no fields at all, so its source is never set. The scene must load all the
    // same, with the complaint naming the object.
    WriteFile(assetsDir / "Scenes" / "Empty.scene.json",
              R"({"objects": [{"name": "Screen", "components": [{"type": "UIDocument"}]}]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("Empty"));
    EXPECT_EQ(Document().RootVisualElement(), nullptr);
    EXPECT_EQ(log.Count("The UI document on 'Screen'"), 1u);
}

TEST_F(UiDocumentTest, AScheduledActionRunsOnceAtTheNextUpdate) {
    auto root = LoadUi(RowUxml);
    auto host = root->Q<TextField>("host");
    std::vector<int64_t> ranAt;
    StepFrame();
    host->Schedule([&] { ranAt.push_back(Time::FrameCount()); });
    EXPECT_TRUE(ranAt.empty()) << "not within the call";
    StepFrame();
    StepFrames(3);
    // The first step is frame 1, and the action is scheduled after it, so it runs in frame 2. The
    // three further frames would show a repeat as a second entry.
    EXPECT_EQ(ranAt, std::vector<int64_t>{2});
}

TEST_F(UiDocumentTest, AnActionScheduledDuringAnUpdateWaitsForTheNextFrame) {
    auto root = LoadUi(RowUxml);
    std::vector<std::string> ran;
    root->Schedule([&] {
        ran.push_back("first at " + std::to_string(Time::FrameCount()));
        // This runs inside the update of frame 1. The new action must not join the batch being
        // run, or an action that reschedules itself would keep the frame from ending.
        root->Schedule([&] { ran.push_back("second at " + std::to_string(Time::FrameCount())); });
    });
    StepFrames(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"first at 1", "second at 2"}));
}

TEST_F(UiDocumentTest, ScheduledActionsRunOnlyInADocumentsTree) {
    auto root = LoadUi(RowUxml);
    auto loose = std::make_shared<VisualElement>();
    int runs = 0;
    loose->Schedule([&] { ++runs; });
    StepFrames(2);
    EXPECT_EQ(runs, 0) << "not part of any document yet";
    // The action was kept while its element had no document, and runs in the first frame after the
    // element joins one.
    root->Add(loose);
    StepFrame();
    EXPECT_EQ(runs, 1);
}

TEST_F(UiDocumentTest, AFailingScheduledActionIsReportedAndTheOthersRun) {
    auto root = LoadUi(RowUxml);
    bool later = false;
    // The exception must be caught around the single action, so that the one scheduled after it on
    // another element still runs in the same frame.
    root->Schedule([] { throw std::runtime_error("build failed"); });
    root->Q<Button>("use")->Schedule([&] { later = true; });
    StepFrame();
    EXPECT_TRUE(later);
    EXPECT_EQ(log.Count("Unhandled error: build failed"), 1u);
}
