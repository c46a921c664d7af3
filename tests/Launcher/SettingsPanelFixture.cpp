/*
 * Opens the real settings panel in a small scene and lets tests read and operate it through its UI
 * elements. SetUp clears the shared server state and writes the scene and its documents; OpenWith
 * then stores a list and two choices, and OpenPanel loads the scene and steps it until the panel
 * is built. The row and button helpers look elements up by name at each call, so they see rows
 * that were rebuilt in between. They need an opened panel, because all of them go through the
 * panel pointer set there. StoredList and StoredForm give the same JSON form, so tests can compare
 * lists as text.
 */
#include "tests/Launcher/SettingsPanelFixture.h"

#include "engine/core/Json.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"

#include <filesystem>

using testing_support::WriteFile;

void SettingsPanelFixture::SetUp() {
    EngineFixture::SetUp();
    // The current list and the forced server are static state that outlives a test, so both are
    // cleared before each one.
    ServerConfig::SetServers(nullptr);
    ServerConfig::ClearForcedServer();
    // The game's own documents, as the build copies them.
    std::filesystem::path built = QUENMARK_BUILD_ASSETS_DIR;
    // The directory must exist before the copy, since copy_file does not create it.
    std::filesystem::create_directories(assetsDir / "UI");
    for (const char* document : {"ServerSettings.uxml", "ServerRow.uxml"})
        std::filesystem::copy_file(built / "UI" / document, assetsDir / "UI" / document,
                                   std::filesystem::copy_options::overwrite_existing);
    // The document and the panel sit on the same object, which is the scene's only one; OpenPanel
    // relies on that when it takes object 0.
    WriteFile(engine::SceneManager::SceneFilePath("Settings"),
              R"({"objects": [{"name": "ServerSettings", "components": [
        {"type": "UIDocument", "fields": {"source": "UI/ServerSettings.uxml"}},
        {"type": "ServerSettingsPanel", "fields": {"rowTemplateAsset": "UI/ServerRow.uxml"}}]}]})");
}

void SettingsPanelFixture::OpenWith(const ServerEntryList& servers, int32_t resourceChoice,
                                    int32_t gameChoice) {
    // The vector is copied but its entries are shared pointers, so the saved list refers to the
    // caller's entries.
    ServerConfig::SaveServers(std::make_shared<ServerEntryList>(servers));
    ServerConfig::SetSavedResourceServerIndex(resourceChoice);
    ServerConfig::SetSavedGameServerIndex(gameChoice);
    // Saving also makes that list the current one. Dropping it forces the panel to start from the
    // stored text, with entries of its own, as it would after a restart.
    ServerConfig::SetServers(nullptr);
    OpenPanel();
}

void SettingsPanelFixture::OpenPanel() {
    ASSERT_TRUE(engine::SceneManager::LoadSceneNow("Settings"));
    // The object list is read with at, so an empty scene throws instead of giving an invalid
    // reference.
    panel = engine::SceneManager::Objects().at(0)->GetComponent<ServerSettingsPanel>().Get();
    ASSERT_TRUE(panel);
    // Start schedules the build; the UI runs it at its next update.
    StepFrames(2);
    // An ASSERT leaves only this function. The test that called it goes on, with the failure
    // recorded.
    ASSERT_TRUE(panel->isBuilt);
    ASSERT_TRUE(panel->entryList);
}

std::shared_ptr<ServerEntry> SettingsPanelFixture::Entry(const std::string& host, uint16_t port, bool game,
                                                         int32_t priority, bool preferred, bool forced) {
    auto entry = std::make_shared<ServerEntry>();
    entry->scheme = "http://";
    entry->host = host;
    entry->port = port;
    entry->isGameServer = game;
    entry->priority = priority;
    entry->isPreferred = preferred;
    entry->isForced = forced;
    return entry;
}

// Counts the elements in the list area, which can differ from the entries until the rows are
// rebuilt.
size_t SettingsPanelFixture::RowCount() const {
    return panel->entryList->Children().size();
}

std::shared_ptr<engine::ui::VisualElement> SettingsPanelFixture::Row(size_t row) const {
    return panel->entryList->Children().at(row);
}

std::shared_ptr<engine::ui::TextField> SettingsPanelFixture::Field(size_t row, const char* name) const {
    // The search starts at the given row, since every row has elements of the same names. EXPECT
    // is used because ASSERT cannot stand in a function that returns a value; a missing field is
    // reported and null is returned.
    auto field = Row(row)->Q<engine::ui::TextField>(name);
    EXPECT_TRUE(field) << "row " << row << " has no field " << name;
    return field;
}

std::shared_ptr<engine::ui::Toggle> SettingsPanelFixture::RowToggle(size_t row, const char* name) const {
    auto toggle = Row(row)->Q<engine::ui::Toggle>(name);
    EXPECT_TRUE(toggle) << "row " << row << " has no toggle " << name;
    return toggle;
}

std::shared_ptr<engine::ui::Button> SettingsPanelFixture::RowButton(size_t row, const char* name) const {
    auto button = Row(row)->Q<engine::ui::Button>(name);
    EXPECT_TRUE(button) << "row " << row << " has no button " << name;
    return button;
}

std::vector<size_t> SettingsPanelFixture::HighlightedRows() const {
    std::vector<size_t> rows;
    // The highlight class sits on a named element inside the row, so that element is looked up
    // first. Positions are collected in rising order, which lets tests compare with a fixed list
    // such as {1, 3}.
    for (size_t i = 0; i < RowCount(); ++i)
        if (Row(i)
                ->Q<engine::ui::VisualElement>(ServerSettingsPanel::RowElementName)
                ->ClassListContains(ServerSettingsPanel::HighlightClassName))
            rows.push_back(i);
    return rows;
}

void SettingsPanelFixture::Type(size_t row, const char* field, const std::string& text) const {
    // SetValue runs the field's change handler, as typing does; that handler is what carries the
    // text into the entry.
    Field(row, field)->SetValue(text);
}

std::shared_ptr<engine::ui::Button> SettingsPanelFixture::PanelButton(const char* name) const {
    // Searches from the panel's root, so it is meant for the buttons outside the rows.
    auto button = panel->root->Q<engine::ui::Button>(name);
    EXPECT_TRUE(button) << "the panel has no button " << name;
    return button;
}

void SettingsPanelFixture::Click(const char* buttonName) const {
    PanelButton(buttonName)->Click();
}

std::vector<bool> SettingsPanelFixture::ButtonStates() const {
    std::vector<bool> states;
    // The order is fixed: the buttons take positions 0 to 7 and the list area comes last, at 8.
    for (const char* name :
         {ServerSettingsPanel::CloseButtonName, ServerSettingsPanel::AddButtonName,
          ServerSettingsPanel::SaveButtonName, ServerSettingsPanel::ResetButtonName,
          ServerSettingsPanel::TestResourceButtonName, ServerSettingsPanel::TestGameButtonName,
          ServerSettingsPanel::ClearCacheButtonName, ServerSettingsPanel::UploadLogButtonName})
        states.push_back(PanelButton(name)->EnabledSelf());
    // The list area is a scroll view, so PanelButton cannot find it. EnabledSelf reads the
    // element's own setting, not one inherited from a parent.
    states.push_back(
        panel->root->Q<engine::ui::ScrollView>(ServerSettingsPanel::ListAreaName)->EnabledSelf());
    return states;
}

std::string SettingsPanelFixture::LogText() const {
    return panel->logLabel->Text();
}
std::string SettingsPanelFixture::SelectionText() const {
    return panel->selectionLabel->Text();
}
std::string SettingsPanelFixture::StatusText() const {
    return panel->statusLabel->Text();
}

std::string SettingsPanelFixture::Selection(const std::string& resource, const std::string& game) {
    // Built from the panel's own constants, so a changed wording does not break the tests.
    return ServerSettingsPanel::SelectionPrefix + resource + ServerSettingsPanel::SelectionSeparator + game;
}

std::string SettingsPanelFixture::StoredList() {
    return engine::PlayerPrefs::GetString(ServerConfig::ServerListKey);
}

std::string SettingsPanelFixture::StoredForm(const ServerEntryList& servers) {
    ServerConfig::ServerListData data;
    // Wraps the list in the structure that is stored, so the result can be compared directly with
    // StoredList.
    data.servers = std::make_shared<ServerEntryList>(servers);
    return engine::JsonUtility::ToJson(data);
}
