// The settings panel's first build and its showing and hiding.

#include "Launcher/ServerSettingsPanel.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/UIDocument.h"
#include "engine/ui/VisualTreeAsset.h"
#include "tests/support/EngineFixture.h"

using engine::LogLevel;
using engine::ui::DisplayStyle;
using testing_support::WriteFile;

namespace {

// The element name comes from the panel's constant, so the lookup and the layout cannot drift
// apart. The panel starts with display "none", which lets a test see that showing it changes
// something.
const std::string PanelLayout = std::string(R"(<UXML>
    <VisualElement name="settings-screen">
        <VisualElement name=")") +
                                ServerSettingsPanel::PanelElementName +
                                R"(" display="none">
            <Label name="title" text="Servers"/>
        </VisualElement>
    </VisualElement>
</UXML>
)";

class SettingsPanelShowTest : public testing_support::EngineFixture {
protected:
    // Two templates with different fields are written. Since they load as separate assets,
    // comparing pointers tells which one the panel took when it was built.
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFile(assetsDir / "UI" / "Row.uxml", R"(<UXML><TextField name="host-field"/></UXML>)");
        WriteFile(assetsDir / "UI" / "OtherRow.uxml", R"(<UXML><TextField name="other-field"/></UXML>)");
        rowAsset = engine::ui::VisualTreeAsset::LoadAsset("UI/Row.uxml");
        ASSERT_TRUE(rowAsset);
    }

    // Puts the panel on an object with a document of that layout (none when empty) into the scene.
    void Open(const std::string& layout) {
        auto object = std::make_shared<engine::GameObject>("Settings");
        auto document = object->AddComponent<engine::ui::UIDocument>();
        if (!layout.empty()) {
            WriteFile(assetsDir / "UI" / "Settings.uxml", layout);
            document->SetSource("UI/Settings.uxml");
        } else {
            // No such file is written, so the document has no root element. This is the case of a
            // panel that has nothing to bind to.
            document->SetSource("UI/NotThere.uxml");
        }
        panel = object->AddComponent<ServerSettingsPanel>();
        // Set before the scene becomes active and any frame runs, because the build takes its row
        // template from here.
        panel->rowTemplateAsset = rowAsset;
        engine::SceneManager::SetActiveScene({"SettingsTest", {object}});
        // Kept apart from the panel's own root, which stays null until the panel has started.
        documentRoot = document->RootVisualElement();
    }

    DisplayStyle PanelDisplay() const {
        // Looks the element up without a null check, so it can be used only with a layout that
        // contains the panel element.
        return documentRoot->Q(ServerSettingsPanel::PanelElementName)->Display();
    }

    std::shared_ptr<engine::ui::VisualTreeAsset> rowAsset;
    std::shared_ptr<ServerSettingsPanel> panel;
    std::shared_ptr<engine::ui::VisualElement> documentRoot;
};

} // namespace

// Opening takes two frames: the first runs the start, which binds the root and schedules the
// build, and the second runs the build.
TEST_F(SettingsPanelShowTest, TheStartSchedulesTheBuildForTheNextUiUpdateWhereItRunsOnce) {
    Open(PanelLayout);
    EXPECT_FALSE(panel->isBuilt);
    StepFrame();
    ASSERT_EQ(panel->root, documentRoot) << "the start bound the root";
    EXPECT_FALSE(panel->isBuilt) << "the build waits for the scheduler's next update";
    StepFrame();
    EXPECT_TRUE(panel->isBuilt);
    EXPECT_EQ(panel->rowTemplate, rowAsset);

    // Nothing of the build is left to run again.
    panel->isBuilt = false;
    panel->rowTemplate = nullptr;
    StepFrames(5);
    EXPECT_FALSE(panel->isBuilt);
    EXPECT_EQ(panel->rowTemplate, nullptr);
    EXPECT_TRUE(log.MessagesAt(LogLevel::Exception).empty());
}

// Show does not wait for the scheduled build. It builds at once, and the build still waiting in
// the scheduler must then leave the panel alone.
TEST_F(SettingsPanelShowTest, ShowBeforeTheScheduledBuildBuildsAtOnceAndTheScheduledBuildDoesNothing) {
    Open(PanelLayout);
    StepFrame();
    ASSERT_FALSE(panel->isBuilt);
    panel->Show();
    EXPECT_TRUE(panel->isBuilt);
    EXPECT_EQ(panel->rowTemplate, rowAsset);
    EXPECT_EQ(PanelDisplay(), DisplayStyle::Flex);

    auto otherAsset = engine::ui::VisualTreeAsset::LoadAsset("UI/OtherRow.uxml");
    // Another build would take this asset, so the old template still being there shows that none
    // happened.
    panel->rowTemplateAsset = otherAsset;
    StepFrames(3);
    EXPECT_EQ(panel->rowTemplate, rowAsset) << "the scheduled build found the panel built";
    panel->Hide();
    panel->Show();
    EXPECT_EQ(panel->rowTemplate, rowAsset) << "showing again builds nothing";
}

TEST_F(SettingsPanelShowTest, APanelWhoseLayoutLacksItsElementsStillCountsAsBuilt) {
    // A valid document with a root, but with none of the elements the panel looks for.
    Open("<UXML><Label name=\"something-else\"/></UXML>");
    StepFrames(2);
    EXPECT_TRUE(panel->isBuilt);
    EXPECT_EQ(panel->rowTemplate, rowAsset);
    // Null is the normal answer for a missing element, and Show and Hide below must cope with it
    // without logging an error or exception.
    EXPECT_EQ(panel->FindPanelElement(), nullptr);
    panel->Show();
    panel->Hide();
    EXPECT_TRUE(log.MessagesAt(LogLevel::Exception).empty());
    EXPECT_TRUE(log.MessagesAt(LogLevel::Error).empty());
}

// Each call is made twice in a row to show that it sets a state and does not toggle it.
TEST_F(SettingsPanelShowTest, ShowAndHideSwitchThePanelElementsDisplay) {
    Open(PanelLayout);
    StepFrames(2);
    EXPECT_EQ(PanelDisplay(), DisplayStyle::None) << "the layout's display stays until the panel is shown";
    panel->Show();
    EXPECT_EQ(PanelDisplay(), DisplayStyle::Flex);
    panel->Show();
    EXPECT_EQ(PanelDisplay(), DisplayStyle::Flex);
    panel->Hide();
    EXPECT_EQ(PanelDisplay(), DisplayStyle::None);
    panel->Hide();
    EXPECT_EQ(PanelDisplay(), DisplayStyle::None);
    panel->Show();
    EXPECT_EQ(PanelDisplay(), DisplayStyle::Flex);
    // Asks about the title inside the panel, whose visibility depends on its parents as well as on
    // itself.
    EXPECT_TRUE(documentRoot->Q("title")->DisplayedInHierarchy());
}

TEST_F(SettingsPanelShowTest, FindPanelElementGivesTheNamedElementUnderTheRoot) {
    Open(PanelLayout);
    // The document already has its root here, but the panel binds it only in its first frame.
    EXPECT_EQ(panel->FindPanelElement(), nullptr) << "no root before the start";
    StepFrame();
    auto found = panel->FindPanelElement();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name(), ServerSettingsPanel::PanelElementName);
    EXPECT_EQ(found, documentRoot->Q(ServerSettingsPanel::PanelElementName));
}

TEST_F(SettingsPanelShowTest, WithoutRootNothingIsScheduledBuiltShownOrFound) {
    Open("");
    ASSERT_EQ(documentRoot, nullptr);
    // Drops what opening with the missing document may have logged, so the last check covers only
    // the calls below.
    log.Clear();
    // Called directly, because the tests of the normal path reach it through the start. Without a
    // root it must leave nothing for the next three frames to run.
    panel->ScheduleBuild();
    StepFrames(3);
    EXPECT_EQ(panel->root, nullptr);
    EXPECT_FALSE(panel->isBuilt);
    // Skips the scheduler to reach the build's own check for a root. The panel must not count as
    // built, so that a later build is still possible.
    panel->BuildUi();
    EXPECT_FALSE(panel->isBuilt);
    EXPECT_EQ(panel->rowTemplate, nullptr) << "the guard comes before anything is taken";
    panel->Show();
    panel->Hide();
    EXPECT_FALSE(panel->isBuilt);
    EXPECT_EQ(panel->FindPanelElement(), nullptr);
    EXPECT_TRUE(log.MessagesAt(LogLevel::Exception).empty());
}
