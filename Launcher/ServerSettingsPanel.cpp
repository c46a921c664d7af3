#include "Launcher/ServerSettingsPanel.h"

#include "Launcher/EntryRowBinding.h"
#include "ShareLib/ServerConfig.h"
#include "ShareLib/ServerSpeedTester.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/net/MultipartForm.h"
#include "engine/net/WebRequest.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/VisualTreeAsset.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <vector>

QUENMARK_REGISTER_COMPONENT(ServerSettingsPanel);

using engine::ui::Button;
using engine::ui::ChangeEvent;
using engine::ui::Label;
using engine::ui::TextField;
using engine::ui::Toggle;
using engine::ui::VisualElement;

// What tells the resource-server and the game-server test apart.
struct ServerSettingsPanel::GroupTest {
    // Picks the group's entries. The tester gets it together with the whole list, and the index it
    // returns counts all entries, not just those of the group.
    bool (*filter)(const ServerEntry&);
    // Both texts point at static strings of the class, which outlive the coroutine that holds this
    // struct while it waits.
    const std::string* startText;
    const std::string* noServerText;
    // Stands directly before the error's message on the same log line.
    const char* errorPrefix;
};

namespace {

// Throws the stored exception again so that the catch clauses can tell its type. The pointer must
// not be null, which holds for std::current_exception() inside a catch block.
std::string MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an error of unknown kind";
    }
}

// One of the row template's controls; a template without it cannot make a working row.
template <typename T>
std::shared_ptr<T> RowControl(VisualElement& row, const char* name, const char* kind,
                              const engine::ui::VisualTreeAsset& rowTemplate) {
    auto control = row.Q<T>(name);
    // Stops here because RebuildEntryRows uses the returned control without a further check.
    if (!control)
        throw std::runtime_error(
            "The server row template " + rowTemplate.Path().string() + " has no " + kind + " named '" + name +
            "'. Add it to the template: every row needs its scheme, "
            "host, port and priority fields, three toggles and its use and delete buttons.");
    return control;
}

// The whole file. Raises an error naming the file and the reason when it cannot be read (a
// directory at the path, no access).
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // Opening a directory for reading can succeed, and then the first read fails, so both calls
    // report errors. O_CLOEXEC keeps the descriptor from programs that this process executes.
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
        // A read may return less than the buffer holds, so only a count of 0 means the end. A file
        // of 150 KiB can take reads of 64, 64 and 22 KiB and then one that returns 0.
        ssize_t count = read(file, buffer, sizeof buffer);
        // A signal interrupted the read before any byte arrived, so nothing is lost by trying
        // again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Kept before close, which may set errno itself and so replace the reason of the
            // failed read.
            int error = errno;
            close(file);
            throw std::runtime_error(path + ": " + std::strerror(error));
        }
        if (count == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    close(file);
    return bytes;
}

// Releases the upload's request once, however the coroutine ends: after its result was shown, on
// an error, or when the coroutine is disposed while it waits for the answer.
struct RequestRelease {
    // Must be set, since the destructor uses it without a check. A copy of this struct would
    // dispose the same request a second time.
    std::shared_ptr<engine::WebRequest> request;
    ~RequestRelease() { request->Dispose(); }
};

} // namespace

// Building and showing -----------------------------------------------------------------------------

void ServerSettingsPanel::Start() {
    ScheduleBuild();
}

void ServerSettingsPanel::Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext&) {
    // The field is optional. Without it the member stays as it is, and a panel with no template
    // shows no server rows.
    if (fields.contains("rowTemplateAsset"))
        rowTemplateAsset =
            engine::ui::VisualTreeAsset::LoadAsset(fields["rowTemplateAsset"].get<std::string>());
}

// Leaves the build to the root's scheduler instead of building at once.
void ServerSettingsPanel::ScheduleBuild() {
    BindRoot();
    if (!root)
        return;
    root->Schedule([this] { BuildUi(); });
}

void ServerSettingsPanel::BuildUi() {
    if (isBuilt || !root)
        return;
    // Built from here on even when the layout lacks elements: a second build would find them
    // missing again.
    rowTemplate = rowTemplateAsset;
    isBuilt = true;

    listArea = root->Q<engine::ui::ScrollView>(ListAreaName);
    entryList = root->Q<VisualElement>(EntryListName);
    versionLabel = root->Q<Label>(VersionLabelName);
    selectionLabel = root->Q<Label>(SelectionLabelName);
    closeButton = root->Q<Button>(CloseButtonName);
    addButton = root->Q<Button>(AddButtonName);
    saveButton = root->Q<Button>(SaveButtonName);
    resetButton = root->Q<Button>(ResetButtonName);
    testResourceButton = root->Q<Button>(TestResourceButtonName);
    testGameButton = root->Q<Button>(TestGameButtonName);
    clearCacheButton = root->Q<Button>(ClearCacheButtonName);
    uploadLogButton = root->Q<Button>(UploadLogButtonName);
    statusLabel = root->Q<Label>(StatusLabelName);
    logLabel = root->Q<Label>(LogLabelName);
    autoSelectToggle = root->Q<Toggle>(AutoSelectToggleName);

    if (autoSelectToggle) {
        // Set before the handler is bound, so the handler only ever stores what the toggle shows.
        autoSelectToggle->SetValueWithoutNotify(ServerConfig::AutoSelectServers());
        autoSelectToggle->RegisterValueChangedCallback(&ServerSettingsPanel::OnAutoSelectToggled);
    }

    ServerConfig::LoadServers();
    entries = CloneEntries(*ServerConfig::Servers());

    if (versionLabel)
        versionLabel->SetText(VersionPrefix + ServerConfig::GetVersion());
    if (entryList && HasRowTemplate())
        RebuildEntryRows();

    if (closeButton)
        closeButton->Clicked([this] { Hide(); });
    if (addButton)
        addButton->Clicked([this] { AddDefaultEntry(); });
    if (saveButton)
        saveButton->Clicked([this] { SaveEntries(); });
    if (resetButton)
        resetButton->Clicked([this] { ResetEntries(); });
    if (testResourceButton)
        testResourceButton->Clicked([this] { StartTask([this] { return TestResourceServersAsync(); }); });
    if (testGameButton)
        testGameButton->Clicked([this] { StartTask([this] { return TestGameServersAsync(); }); });
    if (clearCacheButton)
        clearCacheButton->Clicked([this] { ClearLocalCache(); });
    if (uploadLogButton)
        uploadLogButton->Clicked([this] { UploadPreviousLog(); });

    RefreshSelectionLabel();
    if (m_changesLocked)
        ApplyButtonStates();
}

void ServerSettingsPanel::Show() {
    // Show may come before the scheduled build. The panel is then filled here, and the scheduled
    // call returns without doing anything.
    if (!isBuilt)
        BuildUi();
    RefreshSelectionLabel();
    if (auto panel = FindPanelElement())
        SetElementVisible(true, panel);
}

void ServerSettingsPanel::Hide() {
    if (auto panel = FindPanelElement())
        SetElementVisible(false, panel);
}

// Searches again on each call. Without a root it gives null, and Show and Hide then leave the
// screen as it is.
std::shared_ptr<VisualElement> ServerSettingsPanel::FindPanelElement() {
    if (!root)
        return nullptr;
    return root->Q<VisualElement>(PanelElementName);
}

bool ServerSettingsPanel::HasRowTemplate() const {
    // A template can be destroyed while this pointer still holds it, so a set pointer alone is not
    // enough.
    return rowTemplate && !rowTemplate->IsDestroyed();
}

// The rows and the working list ---------------------------------------------------------------------

void ServerSettingsPanel::RebuildEntryRows() {
    if (!entryList || !HasRowTemplate())
        return;
    // All rows are made anew, so that each index matches the entry's present position. Once the
    // entry at 1 is gone, the former entry 2 gets a row with index 1.
    entryList->Clear();
    for (size_t i = 0; entries && i < entries->size(); ++i) {
        // Shared by the handlers of this row, which keep it alive for as long as one of them
        // exists.
        auto binding = std::make_shared<EntryRowBinding>();
        binding->index = static_cast<int32_t>(i);
        binding->owner = this;

        auto row = rowTemplate->Instantiate();
        // A missing control raises an error before this row is added. Rows finished earlier stay
        // in the list.
        auto scheme = RowControl<TextField>(*row, SchemeFieldName, "text field", *rowTemplate);
        auto host = RowControl<TextField>(*row, HostFieldName, "text field", *rowTemplate);
        auto port = RowControl<TextField>(*row, PortFieldName, "text field", *rowTemplate);
        auto priority = RowControl<TextField>(*row, PriorityFieldName, "text field", *rowTemplate);
        auto preferred = RowControl<Toggle>(*row, PreferredToggleName, "toggle", *rowTemplate);
        auto forced = RowControl<Toggle>(*row, ForcedToggleName, "toggle", *rowTemplate);
        auto gameServer = RowControl<Toggle>(*row, GameServerToggleName, "toggle", *rowTemplate);
        auto deleteButton = RowControl<Button>(*row, DeleteButtonName, "button", *rowTemplate);
        auto useButton = RowControl<Button>(*row, UseButtonName, "button", *rowTemplate);

        // Filled before any handler is bound, so filling writes nothing back.
        const ServerEntry& entry = *(*entries)[i];
        scheme->SetValueWithoutNotify(entry.scheme);
        host->SetValueWithoutNotify(entry.host);
        port->SetValueWithoutNotify(std::to_string(entry.port));
        preferred->SetValueWithoutNotify(entry.isPreferred);
        forced->SetValueWithoutNotify(entry.isForced);
        gameServer->SetValueWithoutNotify(entry.isGameServer);
        priority->SetValueWithoutNotify(std::to_string(entry.priority));

        scheme->RegisterValueChangedCallback(
            [binding](const ChangeEvent<std::string>& change) { binding->OnSchemeChanged(change.newValue); });
        host->RegisterValueChangedCallback(
            [binding](const ChangeEvent<std::string>& change) { binding->OnHostChanged(change.newValue); });
        port->RegisterValueChangedCallback(
            [binding](const ChangeEvent<std::string>& change) { binding->OnPortChanged(change.newValue); });
        preferred->RegisterValueChangedCallback(
            [binding](const ChangeEvent<bool>& change) { binding->OnPreferredChanged(change.newValue); });
        forced->RegisterValueChangedCallback(
            [binding](const ChangeEvent<bool>& change) { binding->OnForcedChanged(change.newValue); });
        gameServer->RegisterValueChangedCallback(
            [binding](const ChangeEvent<bool>& change) { binding->OnGameServerChanged(change.newValue); });
        priority->RegisterValueChangedCallback([binding](const ChangeEvent<std::string>& change) {
            binding->OnPriorityChanged(change.newValue);
        });
        deleteButton->Clicked([binding] { binding->OnDeleteClicked(); });
        useButton->Clicked([binding] { binding->OnUseClicked(); });

        // Unlike the controls above, this element may be missing; the row then works without a
        // highlight.
        if (auto rowElement = row->Q<VisualElement>(RowElementName)) {
            // An entry is compared only with the choice of its own group. With resource choice 0
            // and game choice 2, row 2 is marked if it is a game server, but not if it is a
            // resource server. A stored -1 matches no row.
            int32_t chosen = entry.isGameServer ? ServerConfig::SavedGameServerIndex()
                                                : ServerConfig::SavedResourceServerIndex();
            rowElement->EnableInClassList(HighlightClassName, chosen == static_cast<int32_t>(i));
        }
        entryList->Add(row);
    }
}

void ServerSettingsPanel::SelectEntry(int32_t index) {
    if (m_changesLocked || !entries || index < 0 || static_cast<size_t>(index) >= entries->size())
        return;
    ServerConfig::SaveServers(entries);
    ServerConfig::SelectServer(index);
    RebuildEntryRows();
    RefreshSelectionLabel();
}

void ServerSettingsPanel::AddDefaultEntry() {
    if (m_changesLocked || !entries)
        return;
    auto entry = std::make_shared<ServerEntry>();
    entry->scheme = SharedConstants::DefaultScheme;
    entry->host = NewEntryHost;
    entry->port = 80;
    entry->isGameServer = true;
    entries->push_back(entry);
    RebuildEntryRows();
}

void ServerSettingsPanel::SaveEntries() {
    if (m_changesLocked || !entries)
        return;
    ServerConfig::SaveServers(entries);
    engine::Log::Info(SavedLogText);
}

void ServerSettingsPanel::ResetEntries() {
    if (m_changesLocked)
        return;
    entries = CloneEntries(ServerConfig::DefaultServers());
    ServerConfig::SaveServers(entries);
    ServerConfig::SetSavedResourceServerIndex(-1);
    ServerConfig::SetSavedGameServerIndex(-1);
    ServerConfig::SetServersTested(false);
    RebuildEntryRows();
    RefreshSelectionLabel();
    StartTask([this] { return TestAllServersAsync(); });
}

std::string ServerSettingsPanel::DescribeEntry(int32_t index, bool gameGroup) const {
    // The index is a stored choice, a position in the current list, looked up in the working list.
    if (!entries || index < 0 || static_cast<size_t>(index) >= entries->size())
        return NoSelectionText;
    const ServerEntry& entry = *(*entries)[static_cast<size_t>(index)];
    // An entry whose group was switched after it was chosen is no longer shown as the choice of
    // its old group.
    if (entry.isGameServer != gameGroup)
        return NoSelectionText;
    // Host "alpha" with both flags set gives "alpha (preferred) (forced)".
    return entry.host + (entry.isPreferred ? PreferredSuffix : "") + (entry.isForced ? ForcedSuffix : "");
}

void ServerSettingsPanel::RefreshSelectionLabel() {
    if (!selectionLabel)
        return;
    std::string resource = DescribeEntry(ServerConfig::SavedResourceServerIndex(), false);
    std::string game = DescribeEntry(ServerConfig::SavedGameServerIndex(), true);
    // With "alpha" chosen for resources and no game server, the text is "Resource server: alpha  |
    // Game server: (none)".
    selectionLabel->SetText(SelectionPrefix + resource + SelectionSeparator + game);
}

void ServerSettingsPanel::SetButtonsEnabled(bool enabled) {
    m_buttonsEnabled = enabled;
    ApplyButtonStates();
}

void ServerSettingsPanel::SetChangesLocked(bool locked) {
    m_changesLocked = locked;
    ApplyButtonStates();
}

void ServerSettingsPanel::ApplyButtonStates() {
    for (auto* button : {&closeButton, &uploadLogButton})
        if (*button)
            (*button)->SetEnabled(m_buttonsEnabled);
    bool changes = m_buttonsEnabled && !m_changesLocked;
    for (auto* button :
         {&addButton, &saveButton, &resetButton, &testResourceButton, &testGameButton, &clearCacheButton})
        if (*button)
            (*button)->SetEnabled(changes);
    if (listArea)
        listArea->SetEnabled(changes);
}

void ServerSettingsPanel::AppendLogLine(const std::string& text) {
    // For text without a line end of its own. Texts that already carry one go to AppendLogText.
    AppendLogText(text + SharedConstants::LogLineEnd);
}

void ServerSettingsPanel::AppendLogText(const std::string& text) {
    if (logLabel)
        logLabel->SetText(logLabel->Text() + text);
}

// Replaces the whole log, so a test starts without the lines of earlier actions.
void ServerSettingsPanel::SetLogText(const std::string& text) {
    if (logLabel)
        logLabel->SetText(text);
}

std::shared_ptr<ServerEntryList> ServerSettingsPanel::CloneEntries(const ServerEntryList& source) {
    return ServerConfig::CloneServers(source);
}

void ServerSettingsPanel::OnAutoSelectToggled(const ChangeEvent<bool>& change) {
    // Takes effect at once; the save button is not involved.
    ServerConfig::SetAutoSelectServers(change.newValue);
}

// Speed tests --------------------------------------------------------------------------------------

engine::Task<void> ServerSettingsPanel::TestResourceServersAsync() {
    // Not a coroutine itself: it hands on the task of TestGroupAsync, which does the work.
    return TestGroupAsync({&ServerConfig::IsResourceServer, &ResourceTestStartText, &NoResourceServerText,
                           ResourceTestErrorPrefix});
}

engine::Task<void> ServerSettingsPanel::TestGameServersAsync() {
    return TestGroupAsync(
        {&ServerConfig::IsGameServer, &GameTestStartText, &NoGameServerText, GameTestErrorPrefix});
}

engine::Task<void> ServerSettingsPanel::TestGroupAsync(GroupTest group) {
    if (m_changesLocked || !entries || entries->empty())
        co_return;
    // The scene may be unloaded while the test waits; the panel stays in memory until it ends.
    auto keepAlive = shared_from_this();
    // A refused save ends the action here, before any button is switched off.
    ServerConfig::SaveServers(entries);
    SetButtonsEnabled(false);
    SetLogText(*group.startText);
    try {
        int32_t index = co_await ServerSpeedTester::SelectFastestAsync(
            entries, group.filter, SpeedTestTimeoutSeconds,
            [this](const std::string& line) { AppendLogLine(line); });
        if (index < 0) {
            AppendLogText(*group.noServerText);
        } else {
            ServerConfig::SelectServer(index);
            ServerConfig::SetServersTested(true);
            RebuildEntryRows();
            RefreshSelectionLabel();
        }
    } catch (...) {
        AppendLogLine(group.errorPrefix + MessageOf(std::current_exception()));
    }
    SetButtonsEnabled(true);
}

engine::Task<void> ServerSettingsPanel::TestAllServersAsync() {
    // Does not save the working list, so a caller that wants its edits tested must save them
    // first.
    if (!entries || entries->empty())
        co_return;
    auto keepAlive = shared_from_this();
    SetButtonsEnabled(false);
    SetLogText(AllTestStartText);
    try {
        // Held in a local, so both tests use the same list even if ServerConfig gets another one
        // in between.
        auto list = ServerConfig::Servers();
        // One group after the other, never both at once.
        int32_t resource = co_await ServerSpeedTester::SelectFastestAsync(
            list, &ServerConfig::IsResourceServer, SpeedTestTimeoutSeconds,
            [this](const std::string& line) { AppendLogLine(line); });
        int32_t game = co_await ServerSpeedTester::SelectFastestAsync(
            list, &ServerConfig::IsGameServer, SpeedTestTimeoutSeconds,
            [this](const std::string& line) { AppendLogLine(line); });
        // Choices are stored only after both tests have ended. If the second one raises an error,
        // the result of the first is dropped too.
        if (resource >= 0)
            ServerConfig::SelectServer(resource);
        if (game >= 0)
            ServerConfig::SelectServer(game);
        // Depends on the resource group alone. With resource -1 and game 2, the game choice
        // becomes 2 but the servers count as not tested.
        ServerConfig::SetServersTested(resource >= 0);
        RebuildEntryRows();
        RefreshSelectionLabel();
    } catch (...) {
        AppendLogLine(AllTestErrorPrefix + MessageOf(std::current_exception()));
    }
    SetButtonsEnabled(true);
}

// Cache and log upload -----------------------------------------------------------------------------

void ServerSettingsPanel::ClearLocalCache() {
    if (m_changesLocked)
        return;
    auto folder = engine::Application::PersistentDataPath() / SharedConstants::CacheFolderName;
    if (!std::filesystem::is_directory(folder)) {
        if (statusLabel)
            statusLabel->SetText(CacheMissingText);
        return;
    }
    std::filesystem::remove_all(folder);
    if (statusLabel)
        statusLabel->SetText(CacheClearedText);
    engine::Log::Info(CacheClearedLogText);
}

void ServerSettingsPanel::UploadPreviousLog() {
    auto path = engine::Application::PersistentDataPath() / SharedConstants::PreviousLogFileName;
    // Anything at the path counts: what cannot be read there is reported by the upload itself.
    if (!std::filesystem::exists(path)) {
        AppendLogText(NoPreviousLogText);
        return;
    }
    // The address is fixed when the upload starts; a choice made while it runs does not redirect
    // it.
    std::string url = ServerConfig::GetGameServerUrl() + LogUploadPath;
    AppendLogText(UploadStartedText);
    StartCoroutine(UploadFileCoroutine(url, path.string()));
}

// Takes both strings by value, because the coroutine can outlive those of its caller.
engine::Coroutine ServerSettingsPanel::UploadFileCoroutine(std::string url, std::string path) {
    std::vector<uint8_t> bytes;
    try {
        // Read in full before a request exists, so a failure here needs only a log line and an
        // early end.
        bytes = ReadWholeFile(path);
    } catch (const std::exception& error) {
        AppendLogText(LogReadFailedPrefix + std::string(error.what()) + SharedConstants::LogLineEnd);
        co_return;
    }
    engine::MultipartForm form;
    // An empty log cannot make a file section: that error ends the upload before any request.
    form.AddFile(UploadFieldName, std::move(bytes), SharedConstants::PreviousLogFileName, UploadContentType);
    RequestRelease release{engine::WebRequest::Post(url, std::move(form))};
    // Suspends until the request has ended. Result and Error are read only after that.
    co_yield release.request->SendWebRequest();
    if (release.request->Result() == engine::WebRequestResult::Success)
        AppendLogText(UploadSucceededText);
    else
        AppendLogText(UploadFailedPrefix + release.request->Error() + SharedConstants::LogLineEnd);
}
