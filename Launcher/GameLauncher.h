#pragma once

#include "Launcher/UiPanelBase.h"
#include "engine/core/Result.h"
#include "engine/core/Task.h"
#include "engine/scene/Ref.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine::ui {
class Button;
class Label;
class ProgressBar;
} // namespace engine::ui

namespace resources {
class AsyncOperation;
class ResourcePackage;
// Passed by reference to the download handlers, so the declaration is enough.
struct DownloaderFinishData;
struct DownloadUpdateData;
} // namespace resources

class AotMetadataLoader;
class ServerSettingsPanel;

// The launcher screen: brings the game from its launch scene to its play code.
class GameLauncher : public UiPanelBase {
public:
    // Element names of the launcher screen.
    static constexpr const char* UpdateButtonName = "update-button";
    static constexpr const char* QuitButtonName = "quit-button";
    static constexpr const char* EnterButtonName = "enter-button";
    static constexpr const char* SettingsButtonName = "settings-button";
    static constexpr const char* StatusLabelName = "status-label";
    static constexpr const char* ProgressBarName = "progress-bar";

    static constexpr const char* LaunchSceneName = "Launch";
    static constexpr const char* LoadingLaunchScenePrefix = "Started outside the launch scene; loading ";
    static constexpr const char* DefaultPackageName = "QuenmarkPackage";
    static constexpr const char* DefaultCodeFolder = "game";

    // The updatable assemblies in load order; the main one last.
    static const std::vector<std::string> HotUpdateAssemblyNames;
    static constexpr const char* MainAssemblyName = "HotUpdate.so";
    static constexpr const char* SymbolFileExtension = ".debug";
    static constexpr const char* SignatureFileExtension = ".sig";
    // The largest code image, symbol or signature file taken into memory; a larger answer is a
    // failed download. Far above any real module, far below what would starve the machine.
    static constexpr int64_t CodeDownloadMaxBytes = int64_t(256) << 20;
    static constexpr const char* FirstSetupTypeName = "HotUpdate.ModelSetup";
    static constexpr const char* SecondSetupTypeName = "HotUpdate.PacketSetup";
    static constexpr const char* SetupMethodName = "Initialize";
    static constexpr const char* EntryTypeName = "HotUpdate.GameEntry, HotUpdate";
    static constexpr const char* EntryMethodName = "Start";

    // Update flow texts.
    static constexpr const char* ServerTestStatusText = "Testing servers...";
    static constexpr const char* UpdateStartStatusText = "Checking for updates...";
    static constexpr const char* UpdateDoneStatusText = "Up to date. Press Enter to play.";
    static constexpr const char* InitStepName = "Package initialisation";
    static constexpr const char* VersionStepName = "Version request";
    static constexpr const char* ManifestStepName = "Manifest update";
    static constexpr const char* ResourceTestLogPrefix = "[Resource servers] ";
    static constexpr const char* GameTestLogPrefix = "[Game servers] ";
    // Filled with two int picks and then a string, "true" or "false"; the order must match the
    // arguments in TestServersAsync.
    static constexpr const char* ServerTestSummaryFormat = "Server test done: resource pick %d, game pick %d, servers tested %s";
    // The same layout on ServerConfig::FallbackServerUrl; a deployment sets its own.
    static constexpr const char* FallbackPackageRoot = "http://localhost/game/";

    // Operation wait and download texts.
    static constexpr const char* WaitStartPrefix = "Waiting for ";
    static constexpr const char* FailureLogPrefix = "Resource step failed: ";
    static constexpr const char* FailureLogSeparator = ": ";
    // Follows a step name, as in "Manifest update failed. Check the server settings and press
    // Update again."
    static constexpr const char* FailureStatusSuffix = " failed. Check the server settings and press Update again.";
    static constexpr const char* TimeoutLogPrefix = "Resource step timed out: ";
    static constexpr const char* TimeoutLogSuffix = " did not finish in time.";
    static constexpr const char* TimeoutStatusSuffix = " timed out. Check your connection and press Update again.";
    static constexpr const char* ExceptionLogPrefix = "Resource step raised an error: ";
    static constexpr const char* ExceptionLogSeparator = ": ";
    static constexpr const char* DownloadFailureStatusPrefix = "Download failed: ";
    static constexpr const char* DownloadFailureLogPrefix = "Resource download failed: ";
    static constexpr const char* DownloadFinishedText = "Download complete.";
    static constexpr const char* ProgressPrefix = "Downloading ";
    static constexpr const char* ProgressSeparator = ", done ";
    // Takes one double, already converted to MiB.
    static constexpr const char* SizeFormat = "%.2f MiB";

    // Hand-over texts.
    static constexpr const char* EnterStartStatusText = "Loading the game...";
    static constexpr const char* CodeDownloadFailureStatusPrefix = "Could not download ";
    static constexpr const char* EnterErrorStatusPrefix = "Could not start the game: ";
    static constexpr const char* CodeRequestLogPrefix = "Requesting ";
    static constexpr const char* CodeRequestFailedLogPrefix = "Request failed: ";
    static constexpr const char* VerificationFailedLogPrefix = "Play code rejected, its signature does not verify: ";
    static constexpr const char* SymbolsRefusedLogPrefix = "Symbol file not used: ";
    static constexpr const char* LoadedLogPrefix = "Loaded ";
    static constexpr const char* LoadedLogSuffix = " with symbols.";
    static constexpr const char* NoSymbolsLogPrefix = "Loaded ";
    static constexpr const char* NoSymbolsLogMiddle = " without symbols; ";
    static constexpr const char* NoSymbolsLogSuffix = " was not available.";
    // Repeats the type name as text, so it has to change together with FirstSetupTypeName; the
    // next two texts depend on their type names likewise.
    static constexpr const char* FirstSetupTypeMissingText = "The play code has no type HotUpdate.ModelSetup.";
    static constexpr const char* SecondSetupTypeMissingText = "The play code has no type HotUpdate.PacketSetup.";
    static constexpr const char* EntryTypeMissingText = "The play code has no entry type HotUpdate.GameEntry.";
    static constexpr const char* EnterErrorLogPrefix = "Starting the play code failed: ";

    GameLauncher();

    // Engine entry point: once when the game starts.
    static void EnsureLaunchScene();

    void BindUi();
    engine::Task<void> PrepareAsync();
    void RefreshOperationStatus();
    void OpenSettings();
    void QuitApplication();

    // Gives true for success and false for a failure, a timeout or an error during the wait.
    // operation and step are taken by value so that the coroutine owns them while it is suspended.
    engine::Task<bool> WaitForOperationAsync(std::shared_ptr<resources::AsyncOperation> operation, std::string step,
                                             int32_t timeoutMs);
    // Needs package to be set, or it throws std::logic_error. Gives true also when nothing had to
    // be downloaded.
    engine::Task<bool> DownloadResourcesAsync();
    void OnDownloadFinished(const resources::DownloaderFinishData& data);
    void OnDownloadProgress(const resources::DownloadUpdateData& data);
    static std::string FormatMegabytes(int64_t bytes);

    engine::Task<void> RunUpdateAsync();
    static engine::Task<void> TestServersAsync();
    static void LogResourceTest(const std::string& text);
    static void LogGameTest(const std::string& text);
    std::shared_ptr<resources::AsyncOperation> CreateInitializeOperation();

    void OnEnterClicked();
    engine::Task<void> LoadCodeAndEnterAsync();
    // Gives nullopt when the request does not succeed. The URL is taken by value so that the
    // coroutine keeps its own copy while suspended.
    static engine::Task<std::optional<std::vector<uint8_t>>> DownloadBytesAsync(std::string url);

    // Engine moments.
    void OnEnable() override;
    void Start() override;
    void Update() override;
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;

    engine::Ref<AotMetadataLoader> aotMetadataLoader;
    // Set while WaitForOperationAsync is waiting and null otherwise.
    std::shared_ptr<resources::AsyncOperation> currentOperation;
    std::shared_ptr<engine::ui::Button> updateButton;
    std::shared_ptr<engine::ui::Button> quitButton;
    std::shared_ptr<engine::ui::Button> enterButton;
    // May be null: the screen can do without a settings button, so each use checks it first.
    std::shared_ptr<engine::ui::Button> settingsButton;
    engine::Ref<ServerSettingsPanel> settingsPanel;
    std::shared_ptr<engine::ui::Label> statusLabel;
    std::shared_ptr<engine::ui::ProgressBar> progressBar;
    // Null until the first update; a later run can replace it with a new package.
    std::shared_ptr<resources::ResourcePackage> package;
    std::string packageName;
    // Empty until RunUpdateAsync sets it, then kept for the hand-over.
    std::string codeBaseUrl;
    std::string codeFolder;

private:
    void SetStatus(const std::string& text);
    void FinishUpdateRun(bool succeeded);
    // The settings button, and the changes of a settings panel that is already open.
    void SetSettingsAvailable(bool available);
    // Success when a key the game trusts signed these bytes as the file `name` of this run's code
    // version; else why they may not be taken as that.
    engine::Result<void> CheckSignature(const std::string& name, const std::vector<uint8_t>& bytes,
                                        const std::optional<std::vector<uint8_t>>& signature) const;
};
