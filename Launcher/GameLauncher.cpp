#include "Launcher/GameLauncher.h"

#include "Launcher/AotMetadataLoader.h"
#include "Launcher/RemoteUrlProvider.h"
#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/FileLogger.h"
#include "ShareLib/ServerConfig.h"
#include "ShareLib/ServerSpeedTester.h"
#include "ShareLib/SharedConstants.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/StartHooks.h"
#include "engine/net/WebRequest.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "resources/AsyncOperation.h"
#include "resources/FileSystemParameters.h"
#include "resources/InitializationOperation.h"
#include "resources/RequestPackageVersionOperation.h"
#include "resources/ResourceDownloaderOperation.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePackage.h"
#include "resources/UpdatePackageManifestOperation.h"
#include "runtime/Assembly.h"
#include "runtime/CodeSignature.h"
#include "runtime/Path.h"
#include "runtime/Type.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

QUENMARK_REGISTER_COMPONENT(GameLauncher);
QUENMARK_START_HOOK(GameLauncher::EnsureLaunchScene);
QUENMARK_LOG_STARTER(FileLogger::Init);

const std::vector<std::string> GameLauncher::HotUpdateAssemblyNames = {"QuenmarkModel.so",
                                                                       "QuenmarkPacket.so", MainAssemblyName};

namespace {

constexpr const char* CodeSigningFolder = "CodeSigning";
constexpr const char* TrustedKeysFileName = "trusted.pub";
// With a poll every 50 ms this allows 300 delays before a step times out.
constexpr int32_t OperationTimeoutMs = 15000;
constexpr int32_t PollIntervalMs = 50;
constexpr int SpeedTestTimeoutSeconds = 5;
constexpr int CodeDownloadTimeoutSeconds = 10;
constexpr int MaxFilesInFlight = 10;
constexpr int TriesPerFile = 3;
constexpr int ManifestTimeoutSeconds = 60;
constexpr int CacheVerifyLevel = 1;

// Makes a missing element fail with an error that names it, for example "The launcher screen has
// no quit button.", before anything is called through the null pointer.
template <typename T> std::shared_ptr<T> Required(const std::shared_ptr<T>& element, const char* what) {
    if (!element)
        throw std::runtime_error(std::string("The launcher screen has no ") + what + ".");
    return element;
}

} // namespace

GameLauncher::GameLauncher() : packageName(DefaultPackageName), codeFolder(DefaultCodeFolder) {}

// Start hook ---------------------------------------------------------------------------------------

void GameLauncher::EnsureLaunchScene() {
    // First, so that everything below already reaches the log file.
    FileLogger::Init();
    if (engine::SceneManager::ActiveSceneName() == LaunchSceneName)
        return;
    engine::Log::Info(std::string(LoadingLaunchScenePrefix) + LaunchSceneName +
                      SharedConstants::TrailingMark);
    engine::SceneManager::LoadScene(LaunchSceneName);
}

// Engine moments -----------------------------------------------------------------------------------

void GameLauncher::OnEnable() {
    BindUi();
}

void GameLauncher::Start() {
    StartTask([this] { return PrepareAsync(); });
}

void GameLauncher::Update() {
    RefreshOperationStatus();
}

// Fields absent from the scene data keep what the constructor set: value() falls back to the
// current member, so a scene without codeFolder still uses "game".
void GameLauncher::Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) {
    if (fields.contains("settingsPanel"))
        settingsPanel = context.Resolve<ServerSettingsPanel>(fields["settingsPanel"]);
    packageName = fields.value("packageName", packageName);
    codeFolder = fields.value("codeFolder", codeFolder);
}

// Screen -------------------------------------------------------------------------------------------

void GameLauncher::BindUi() {
    BindRoot();
    if (!root)
        throw std::invalid_argument("The launcher screen's UI document has no root element yet.");
    updateButton = root->Q<engine::ui::Button>(UpdateButtonName);
    quitButton = root->Q<engine::ui::Button>(QuitButtonName);
    enterButton = root->Q<engine::ui::Button>(EnterButtonName);
    Required(enterButton, "enter button")->Clicked([this] { OnEnterClicked(); });
    settingsButton = root->Q<engine::ui::Button>(SettingsButtonName);
    if (!settingsPanel)
        settingsPanel = engine::SceneManager::FindFirstActive<ServerSettingsPanel>();
    if (settingsButton)
        settingsButton->Clicked([this] { OpenSettings(); });
    statusLabel = root->Q<engine::ui::Label>(StatusLabelName);
    progressBar = root->Q<engine::ui::ProgressBar>(ProgressBarName);
    Required(updateButton, "update button")->Clicked([this] {
        StartTask([this] { return RunUpdateAsync(); });
    });
    Required(quitButton, "quit button")->Clicked([this] { QuitApplication(); });
}

engine::Task<void> GameLauncher::PrepareAsync() {
    // Comes first so that the servers are loaded even when reading a metadata file raises an
    // error.
    ServerConfig::LoadServers();
    aotMetadataLoader = GetComponent<AotMetadataLoader>();
    if (aotMetadataLoader)
        co_await aotMetadataLoader->LoadAllAsync();
}

void GameLauncher::RefreshOperationStatus() {
    if (!currentOperation)
        return;
    Required(statusLabel, "status label")
        ->SetText(resources::OperationStatusName(currentOperation->Status()));
}

void GameLauncher::OpenSettings() {
    if (!settingsPanel)
        return;
    settingsPanel->Show();
}

void GameLauncher::QuitApplication() {
    engine::Application::Quit(0);
}

void GameLauncher::SetStatus(const std::string& text) {
    Required(statusLabel, "status label")->SetText(text);
}

// Operation wait and download ----------------------------------------------------------------------

engine::Task<bool> GameLauncher::WaitForOperationAsync(std::shared_ptr<resources::AsyncOperation> operation,
                                                       std::string step, int32_t timeoutMs) {
    currentOperation = operation;
    engine::Log::Info(WaitStartPrefix + step + SharedConstants::TrailingMark);
    bool result = false;
    try {
        // Counts the delays asked for, not the real time, so slow frames can stretch the wait
        // beyond timeoutMs.
        int32_t elapsed = 0;
        while (true) {
            // Thrown inside the try, so a null operation ends as a logged false result and not as
            // an error in the caller.
            if (!operation)
                throw std::invalid_argument("there is no operation to wait for");
            // Checked before the time limit, so an operation that finishes during the last delay
            // still counts; a timeoutMs of 0 gives one check and then a timeout.
            if (operation->IsDone()) {
                if (operation->Status() == resources::OperationStatus::Succeed) {
                    result = true;
                } else {
                    engine::Log::Error(FailureLogPrefix + step + FailureLogSeparator + operation->Error());
                    // No suspension follows before currentOperation is cleared, so the next
                    // refresh does not overwrite this text.
                    SetStatus(step + FailureStatusSuffix);
                }
                break;
            }
            if (!(elapsed < timeoutMs)) {
                engine::Log::Error(TimeoutLogPrefix + step + TimeoutLogSuffix);
                SetStatus(step + TimeoutStatusSuffix);
                break;
            }
            co_await engine::Delay{PollIntervalMs};
            elapsed += PollIntervalMs;
        }
    } catch (const std::exception& error) {
        engine::Log::Error(ExceptionLogPrefix + step + ExceptionLogSeparator + error.what());
        result = false;
    }
    // Leaves the field alone if another wait has replaced it meanwhile.
    if (currentOperation == operation)
        currentOperation = nullptr;
    co_return result;
}

engine::Task<bool> GameLauncher::DownloadResourcesAsync() {
    if (!package)
        throw std::logic_error("There is no resource package to download.");
    auto downloader = package->CreateResourceDownloader(MaxFilesInFlight, TriesPerFile);
    if (downloader->TotalDownloadCount() == 0)
        co_return true;
    // The callbacks are in place before BeginDownload, so no early report is lost.
    downloader->DownloadFinishCallback = [this](const resources::DownloaderFinishData& data) {
        OnDownloadFinished(data);
    };
    downloader->DownloadErrorCallback = [](const resources::DownloadErrorData&) {};
    downloader->DownloadUpdateCallback = [this](const resources::DownloadUpdateData& data) {
        OnDownloadProgress(data);
    };
    downloader->DownloadFileBeginCallback = [](const resources::DownloadFileData&) {};
    downloader->BeginDownload();
    // Awaited directly and not through WaitForOperationAsync, so OperationTimeoutMs does not apply
    // and currentOperation is not set, which keeps RefreshOperationStatus from replacing the
    // progress text.
    co_await *downloader;
    if (downloader->Status() == resources::OperationStatus::Succeed)
        co_return true;
    SetStatus(DownloadFailureStatusPrefix + downloader->Error());
    engine::Log::Error(DownloadFailureLogPrefix + downloader->Error());
    co_return false;
}

void GameLauncher::OnDownloadFinished(const resources::DownloaderFinishData& data) {
    if (data.succeed)
        SetStatus(DownloadFinishedText);
}

void GameLauncher::OnDownloadProgress(const resources::DownloadUpdateData& data) {
    // Shows the total first: 10485760 bytes with 2621440 done gives "Downloading 10.00 MiB, done
    // 2.50 MiB".
    SetStatus(ProgressPrefix + FormatMegabytes(data.totalDownloadBytes) + ProgressSeparator +
              FormatMegabytes(data.currentDownloadBytes));
    // Turns the fraction into a percentage, 0.25 into 25.
    Required(progressBar, "progress bar")->SetValue(data.progress * 100.0f);
}

std::string GameLauncher::FormatMegabytes(int64_t bytes) {
    char text[64];
    // The cast comes before the divisions to keep the fraction: 1572864 bytes give "1.50 MiB".
    // Even the largest int64_t has 13 digits before the point, so 64 characters are enough.
    std::snprintf(text, sizeof text, SizeFormat, static_cast<double>(bytes) / 1024 / 1024);
    return text;
}

// Update flow --------------------------------------------------------------------------------------

engine::Task<void> GameLauncher::RunUpdateAsync() {
    if (!Required(updateButton, "update button")->EnabledSelf())
        co_return;
    updateButton->SetEnabled(false);
    SetSettingsAvailable(false);
    bool succeeded = false;
    try {
        if (ServerConfig::AutoSelectServers()) {
            SetStatus(ServerTestStatusText);
            co_await TestServersAsync();
        }
        codeBaseUrl =
            ServerConfig::GetResourceServerUrl() + "/" + codeFolder + "/" + ServerConfig::GetVersion();
        SetStatus(UpdateStartStatusText);

        if (!resources::ResourceManager::IsInitialized())
            resources::ResourceManager::Initialize();
        package = resources::ResourceManager::GetPackage(packageName);
        // A package that an earlier run initialised, or is still initialising, refuses another
        // initialisation; a new one takes the server chosen now. Its cache on disk stays, so files
        // verified before are not fetched again.
        if (package && package->InitializationStatus() != resources::OperationStatus::None &&
            package->InitializationStatus() != resources::OperationStatus::Failed) {
            resources::ResourceManager::RemovePackage(packageName);
            package = nullptr;
        }
        if (!package)
            package = resources::ResourceManager::CreatePackage(packageName);

        if (co_await WaitForOperationAsync(CreateInitializeOperation(), InitStepName, OperationTimeoutMs)) {
            auto versionOperation = package->RequestPackageVersionAsync();
            if (co_await WaitForOperationAsync(versionOperation, VersionStepName, OperationTimeoutMs)) {
                auto manifestOperation = package->UpdatePackageManifestAsync(
                    versionOperation->PackageVersion(), ManifestTimeoutSeconds);
                if (co_await WaitForOperationAsync(manifestOperation, ManifestStepName, OperationTimeoutMs) &&
                    co_await DownloadResourcesAsync()) {
                    SetStatus(UpdateDoneStatusText);
                    succeeded = true;
                }
            }
        }
    } catch (...) {
        FinishUpdateRun(succeeded);
        throw;
    }
    FinishUpdateRun(succeeded);
}

void GameLauncher::FinishUpdateRun(bool succeeded) {
    if (succeeded)
        Required(enterButton, "enter button")->SetEnabled(true);
    else
        updateButton->SetEnabled(true);
    SetSettingsAvailable(true);
}

void GameLauncher::SetSettingsAvailable(bool available) {
    if (settingsButton)
        settingsButton->SetEnabled(available);
    // A panel opened before the run would otherwise change the server list the run tests and
    // uses, or delete the cache under the resource manager or the entered play code.
    if (settingsPanel)
        settingsPanel->SetChangesLocked(!available);
}

engine::Task<void> GameLauncher::TestServersAsync() {
    auto list = ServerConfig::Servers();
    auto resourceTest = ServerSpeedTester::SelectFastestAsync(list, ServerConfig::IsResourceServer,
                                                              SpeedTestTimeoutSeconds, LogResourceTest);
    auto gameTest = ServerSpeedTester::SelectFastestAsync(list, ServerConfig::IsGameServer,
                                                          SpeedTestTimeoutSeconds, LogGameTest);
    co_await engine::WhenAll(resourceTest, gameTest);
    int32_t resourcePick = resourceTest.Result();
    int32_t gamePick = gameTest.Result();
    if (resourcePick >= 0)
        ServerConfig::SelectServer(resourcePick);
    if (gamePick >= 0)
        ServerConfig::SelectServer(gamePick);
    ServerConfig::SetServersTested(resourcePick >= 0);
    char line[256];
    std::snprintf(line, sizeof line, ServerTestSummaryFormat, resourcePick, gamePick,
                  ServerConfig::ServersTested() ? "true" : "false");
    engine::Log::Info(line);
}

void GameLauncher::LogResourceTest(const std::string& text) {
    engine::Log::Info(ResourceTestLogPrefix + text);
}

void GameLauncher::LogGameTest(const std::string& text) {
    engine::Log::Info(GameTestLogPrefix + text);
}

std::shared_ptr<resources::AsyncOperation> GameLauncher::CreateInitializeOperation() {
    auto fallbackBase = FallbackPackageRoot + ServerConfig::GetVersion();
    auto provider = std::make_shared<RemoteUrlProvider>(codeBaseUrl, fallbackBase);
    auto rootFolder = engine::Application::PersistentDataPath() / SharedConstants::CacheFolderName;
    auto cacheParameters =
        resources::FileSystemParameters::CreateCacheFileSystemParameters(provider, rootFolder);
    cacheParameters.AddParameter(resources::FileSystemParametersDefine::FILE_VERIFY_LEVEL, CacheVerifyLevel);
    resources::HostPlayModeParameters parameters;
    parameters.CacheFileSystemParameters = cacheParameters;
    return package->InitializeAsync(parameters);
}

// Hand-over ----------------------------------------------------------------------------------------

void GameLauncher::OnEnterClicked() {
    Required(enterButton, "enter button")->SetEnabled(false);
    Required(updateButton, "update button")->SetEnabled(false);
    SetSettingsAvailable(false);
    StartTask([this] { return LoadCodeAndEnterAsync(); });
}

engine::Task<void> GameLauncher::LoadCodeAndEnterAsync() {
    SetStatus(EnterStartStatusText);
    std::string baseUrl = codeBaseUrl + "/";
    std::shared_ptr<runtime::Assembly> mainAssembly;
    bool entered = false;
    try {
        bool allLoaded = true;
        for (auto& name : HotUpdateAssemblyNames) {
            auto image = co_await DownloadBytesAsync(baseUrl + name);
            if (!image) {
                SetStatus(CodeDownloadFailureStatusPrefix + name);
                allLoaded = false;
                break;
            }
            auto signature = co_await DownloadBytesAsync(baseUrl + name + SignatureFileExtension);
            if (auto verified = CheckSignature(name, *image, signature); !verified) {
                engine::Log::Error(VerificationFailedLogPrefix + name + " (" + verified.ErrorMessage() + ")");
                SetStatus(CodeDownloadFailureStatusPrefix + name);
                allLoaded = false;
                break;
            }
            auto symbolFileName = runtime::Path::ChangeExtension(name, SymbolFileExtension);
            auto symbols = co_await DownloadBytesAsync(baseUrl + symbolFileName);
            if (symbols) {
                // Symbols are optional: a file that cannot be trusted or used is taken as missing.
                auto symbolSignature = co_await DownloadBytesAsync(baseUrl + symbolFileName + SignatureFileExtension);
                auto verified = CheckSignature(symbolFileName, *symbols, symbolSignature);
                if (verified && !runtime::Assembly::IsSymbolImage(*symbols))
                    verified = engine::Error{"it is not the debug information of a code module"};
                if (!verified) {
                    engine::Log::Error(SymbolsRefusedLogPrefix + symbolFileName + " (" + verified.ErrorMessage() + ")");
                    symbols.reset();
                }
            }
            std::shared_ptr<runtime::Assembly> assembly;
            if (symbols) {
                assembly = runtime::Assembly::Load(*image, *symbols);
                engine::Log::Info(LoadedLogPrefix + name + LoadedLogSuffix);
            } else {
                assembly = runtime::Assembly::Load(*image);
                engine::Log::Warning(NoSymbolsLogPrefix + name + NoSymbolsLogMiddle + symbolFileName +
                                     NoSymbolsLogSuffix);
            }
            if (name == MainAssemblyName)
                mainAssembly = assembly;
        }
        if (allLoaded) {
            if (mainAssembly) {
                for (auto [typeName, missingText] :
                     {std::pair{FirstSetupTypeName, FirstSetupTypeMissingText},
                      std::pair{SecondSetupTypeName, SecondSetupTypeMissingText}}) {
                    if (auto type = mainAssembly->GetType(typeName)) {
                        if (auto method = type->GetMethod(SetupMethodName))
                            method->Invoke();
                    } else {
                        engine::Log::Error(missingText);
                    }
                }
            }
            if (auto entryType = runtime::Type::GetType(EntryTypeName)) {
                if (auto entry = entryType->GetMethod(EntryMethodName))
                    entry->Invoke();
                entered = true;
            } else {
                engine::Log::Error(EntryTypeMissingText);
            }
        }
    } catch (const std::exception& error) {
        engine::Log::Error(EnterErrorLogPrefix + std::string(error.what()));
        SetStatus(EnterErrorStatusPrefix + std::string(error.what()));
    }
    if (!entered) {
        enterButton->SetEnabled(true);
        updateButton->SetEnabled(true);
        SetSettingsAvailable(true);
    }
}

engine::Result<void> GameLauncher::CheckSignature(const std::string& name, const std::vector<uint8_t>& bytes,
                                                  const std::optional<std::vector<uint8_t>>& signature) const {
    auto keyFile = engine::Application::StreamingAssetsPath() / CodeSigningFolder / TrustedKeysFileName;
    auto trustedKeys = runtime::CodeSignature::LoadTrustedKeys(keyFile);
    if (!trustedKeys)
        return engine::Error{trustedKeys.ErrorMessage() + "; reinstall the game"};
    if (!signature)
        return engine::Error{"the server has no signature for it"};
    // The statement is made of what this run asked for: the version folder of the code base URL and
    // the file's name in it. A signature for another name or version fails like a changed byte.
    std::string version = codeBaseUrl.substr(codeBaseUrl.rfind('/') + 1);
    try {
        auto statement = runtime::CodeSignature::Statement(version, name, bytes);
        if (runtime::CodeSignature::Verify(statement, *signature, trustedKeys.Value()))
            return {};
    } catch (const std::invalid_argument& error) {
        return engine::Error{error.what()};
    }
    return engine::Error{"it is not signed as " + name + " of version " + version + " by a key the game trusts"};
}

engine::Task<std::optional<std::vector<uint8_t>>> GameLauncher::DownloadBytesAsync(std::string url) {
    engine::Log::Info(CodeRequestLogPrefix + url);
    auto request = engine::WebRequest::Get(url);
    struct Release {
        std::shared_ptr<engine::WebRequest> request;
        ~Release() { request->Dispose(); }
    } release{request};
    request->SetTimeout(CodeDownloadTimeoutSeconds);
    request->SetMaxResponseBytes(CodeDownloadMaxBytes);
    auto& send = request->SendWebRequest();
    while (!send.IsDone())
        co_await engine::NextFrame();
    if (request->Result() == engine::WebRequestResult::Success)
        co_return request->Data();
    engine::Log::Error(CodeRequestFailedLogPrefix + request->Error());
    co_return std::nullopt;
}
