#pragma once

#include "Launcher/UiPanelBase.h"
#include "ShareLib/ServerEntry.h"
#include "ShareLib/SharedConstants.h"
#include "engine/core/Coroutine.h"
#include "engine/core/Task.h"
#include "engine/ui/ChangeEvent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace engine::ui {
// Declarations are enough, since this header uses these types only behind shared_ptr.
class Button;
class Label;
class ScrollView;
class Toggle;
class VisualTreeAsset;
} // namespace engine::ui

// The settings screen for the server list: one editable row per server, the choice of each group,
// speed tests, clearing the resource cache and uploading the previous run's log. The rows edit a
// working copy of the list; saving hands that very list to ServerConfig, which keeps it as the
// current list.
class ServerSettingsPanel : public UiPanelBase {
public:
    // Element names of the panel's document.
    static constexpr const char* PanelElementName = "server-settings-panel";
    // These have to match the names in the document. An element that is not found is skipped,
    // without an error.
    static constexpr const char* ListAreaName = "server-list";
    static constexpr const char* EntryListName = "server-rows";
    static constexpr const char* VersionLabelName = "version-label";
    static constexpr const char* SelectionLabelName = "selection-label";
    static constexpr const char* CloseButtonName = "close-settings-button";
    static constexpr const char* AddButtonName = "add-server-button";
    static constexpr const char* SaveButtonName = "save-servers-button";
    static constexpr const char* ResetButtonName = "reset-servers-button";
    static constexpr const char* TestResourceButtonName = "test-resource-button";
    static constexpr const char* TestGameButtonName = "test-game-button";
    static constexpr const char* ClearCacheButtonName = "clear-cache-button";
    static constexpr const char* UploadLogButtonName = "upload-log-button";
    static constexpr const char* StatusLabelName = "settings-status-label";
    static constexpr const char* LogLabelName = "settings-log-label";
    static constexpr const char* AutoSelectToggleName = "auto-select-toggle";

    // Element names of the row template.
    static constexpr const char* RowElementName = "server-row";
    // A row template has to hold every control from here to the delete button. A missing one stops
    // the building of the rows with an error, whereas a missing RowElementName only costs the
    // highlight.
    static constexpr const char* SchemeFieldName = "scheme-field";
    static constexpr const char* HostFieldName = "host-field";
    static constexpr const char* PortFieldName = "port-field";
    static constexpr const char* PriorityFieldName = "priority-field";
    static constexpr const char* PreferredToggleName = "preferred-toggle";
    static constexpr const char* ForcedToggleName = "forced-toggle";
    static constexpr const char* GameServerToggleName = "game-server-toggle";
    static constexpr const char* UseButtonName = "use-server-button";
    static constexpr const char* DeleteButtonName = "delete-server-button";
    // Marks the row of each group's stored choice.
    static constexpr const char* HighlightClassName = "selected-server";

    static constexpr const char* VersionPrefix = "Version ";
    static constexpr const char* SelectionPrefix = "Resource server: ";
    static constexpr const char* SelectionSeparator = "  |  Game server: ";
    static constexpr const char* NoSelectionText = "(none)";
    static constexpr const char* PreferredSuffix = " (preferred)";
    static constexpr const char* ForcedSuffix = " (forced)";
    static constexpr const char* SavedLogText = "The server list was saved.";
    static constexpr const char* NewEntryHost = "new-server.example";

    // Texts of the speed tests. The log label's lines end with LogLineEnd; texts that make a whole
    // line carry it.
    static constexpr int32_t SpeedTestTimeoutSeconds = 5;
    static inline const std::string ResourceTestStartText =
        std::string("Testing the resource servers...") + SharedConstants::LogLineEnd;
    static inline const std::string GameTestStartText =
        std::string("Testing the game servers...") + SharedConstants::LogLineEnd;
    static inline const std::string AllTestStartText =
        std::string("Testing all servers...") + SharedConstants::LogLineEnd;
    static inline const std::string NoResourceServerText =
        std::string("No resource server answered; the resource server choice is unchanged.") +
        SharedConstants::LogLineEnd;
    static inline const std::string NoGameServerText =
        std::string("No game server answered; the game server choice is unchanged.") +
        SharedConstants::LogLineEnd;
    // These carry no line end, because AppendLogLine adds it after the error's message.
    static constexpr const char* ResourceTestErrorPrefix = "The resource server test failed: ";
    static constexpr const char* GameTestErrorPrefix = "The game server test failed: ";
    static constexpr const char* AllTestErrorPrefix = "The server test failed: ";

    // Texts of the cache deletion.
    static constexpr const char* CacheClearedText =
        "The local cache was cleared; the next update downloads the resources again.";
    // Goes to the engine's log, while the two texts around it are for the status label.
    static constexpr const char* CacheClearedLogText =
        "The local resource cache was deleted from the settings panel.";
    static constexpr const char* CacheMissingText = "There is no local cache to clear.";

    // The log upload.
    static constexpr const char* LogUploadPath = "/logs/upload";
    static constexpr const char* UploadFieldName = "log";
    static constexpr const char* UploadContentType = "text/plain; charset=utf-8";
    static inline const std::string UploadStartedText =
        std::string("Uploading the log of the previous run...") + SharedConstants::LogLineEnd;
    static inline const std::string NoPreviousLogText =
        std::string("There is no log of a previous run to upload yet; it is kept from the next start on.") +
        SharedConstants::LogLineEnd;
    static inline const std::string UploadSucceededText =
        std::string("The log of the previous run was uploaded.") + SharedConstants::LogLineEnd;
    // Only the start of a line: the reason and LogLineEnd are joined on when it is shown.
    static constexpr const char* UploadFailedPrefix = "The log upload failed: ";
    static constexpr const char* LogReadFailedPrefix = "The log of the previous run cannot be read: ";

    // Building and showing.
    void ScheduleBuild();
    // Does its work once and needs the root that ScheduleBuild binds.
    void BuildUi();
    void Show();
    void Hide();
    std::shared_ptr<engine::ui::VisualElement> FindPanelElement();

    // The rows and the working list.
    void RebuildEntryRows();
    void SelectEntry(int32_t index);
    void AddDefaultEntry();
    void SaveEntries();
    void ResetEntries();
    std::string DescribeEntry(int32_t index, bool gameGroup) const;
    void RefreshSelectionLabel();
    void SetButtonsEnabled(bool enabled);
    // While the launcher runs an update or has entered the game, what would change the server list
    // or the resource cache under it is not available: add, save, reset, both speed tests (they
    // save first), clear cache and the rows. Close and the log upload stay available.
    void SetChangesLocked(bool locked);
    bool ChangesLocked() const { return m_changesLocked; }
    void AppendLogLine(const std::string& text);
    static std::shared_ptr<ServerEntryList> CloneEntries(const ServerEntryList& source);
    static void OnAutoSelectToggled(const engine::ui::ChangeEvent<bool>& change);

    // The long actions. The tests are started by a click and not awaited; the upload runs as a
    // coroutine of this component.
    engine::Task<void> TestResourceServersAsync();
    engine::Task<void> TestGameServersAsync();
    engine::Task<void> TestAllServersAsync();
    void ClearLocalCache();
    void UploadPreviousLog();
    engine::Coroutine UploadFileCoroutine(std::string url, std::string path);

    void Start() override;
    // Sets only rowTemplateAsset. A template loaded after the build does not reach the rows,
    // because BuildUi has already taken its copy of the pointer.
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;

    // The control members are null until BuildUi has run, and stay null where the document lacks
    // the element.
    std::shared_ptr<engine::ui::ScrollView> listArea;
    std::shared_ptr<engine::ui::VisualElement> entryList;
    std::shared_ptr<engine::ui::Label> versionLabel;
    std::shared_ptr<engine::ui::Label> selectionLabel;
    std::shared_ptr<engine::ui::Label> statusLabel;
    std::shared_ptr<engine::ui::Label> logLabel;
    std::shared_ptr<engine::ui::Button> closeButton;
    std::shared_ptr<engine::ui::Button> addButton;
    std::shared_ptr<engine::ui::Button> saveButton;
    std::shared_ptr<engine::ui::Button> resetButton;
    std::shared_ptr<engine::ui::Button> testResourceButton;
    std::shared_ptr<engine::ui::Button> testGameButton;
    std::shared_ptr<engine::ui::Button> clearCacheButton;
    std::shared_ptr<engine::ui::Button> uploadLogButton;
    // Null until BuildUi has loaded the servers, so the actions test it first. Its order matters,
    // because row bindings and stored choices refer to entries by position.
    std::shared_ptr<ServerEntryList> entries;
    // The template in use, taken from rowTemplateAsset at build time.
    std::shared_ptr<engine::ui::VisualTreeAsset> rowTemplate;
    // Set near the start of the build, so an error later in it does not lead to a second attempt
    // that would bind the handlers twice.
    bool isBuilt = false;
    std::shared_ptr<engine::ui::Toggle> autoSelectToggle;
    std::shared_ptr<engine::ui::VisualTreeAsset> rowTemplateAsset;

private:
    struct GroupTest;
    engine::Task<void> TestGroupAsync(GroupTest group);
    void SetLogText(const std::string& text);
    void AppendLogText(const std::string& text);
    bool HasRowTemplate() const;
    void ApplyButtonStates();

    // False while a speed test of the panel runs.
    bool m_buttonsEnabled = true;
    bool m_changesLocked = false;
};
