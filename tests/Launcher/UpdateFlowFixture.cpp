/*
 * Builds the launcher scene and a local content server for each test, and drives update runs
 * against them. The resource manager and the server configuration are global state, so they are
 * reset both before and after a test. Tests first store servers and publish a package, then click
 * update and step frames until a button is enabled again. The path helpers repeat the folder
 * layout under which the launcher looks for packages and caches them.
 */
#include "tests/Launcher/UpdateFlowFixture.h"

#include "ShareLib/ServerSpeedTester.h"
#include "ShareLib/SharedConstants.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/UIDocument.h"
#include "engine/ui/VisualTreeAsset.h"
#include "resources/PackageBuilder.h"
#include "resources/ResourceManager.h"

#include <random>

namespace update_flow_test {

namespace fs = std::filesystem;
using testing_support::WriteFile;

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on every
// platform. With one seed, a shorter result is the beginning of a longer one.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = char(random());
    return bytes;
}

void UpdateFlowFixture::SetUp() {
    // The base goes first because the folders used below come from it.
    EngineFixture::SetUp();
    resources::ResourceManager::Destroy();
    ServerConfig::SetServers(nullptr);
    ServerConfig::ClearForcedServer();

    // The game's own launcher screen, and its settings panel when asked for.
    fs::create_directories(assetsDir / "UI");
    for (const char* document : {"Launcher.uxml", "ServerSettings.uxml", "ServerRow.uxml"})
        fs::copy_file(fs::path(QUENMARK_BUILD_ASSETS_DIR) / "UI" / document, assetsDir / "UI" / document,
                      fs::copy_options::overwrite_existing);
    std::vector<std::shared_ptr<engine::GameObject>> objects;
    // The documents must have been copied by now, as the sources and the row template are loaded
    // from the assets folder.
    if (m_withSettingsPanel) {
        auto settings = std::make_shared<engine::GameObject>("ServerSettings");
        settings->AddComponent<engine::ui::UIDocument>()->SetSource("UI/ServerSettings.uxml");
        settingsPanel = settings->AddComponent<ServerSettingsPanel>();
        settingsPanel->rowTemplateAsset = engine::ui::VisualTreeAsset::LoadAsset("UI/ServerRow.uxml");
        objects.push_back(settings);
    }
    auto screen = std::make_shared<engine::GameObject>("Launcher");
    screen->AddComponent<engine::ui::UIDocument>()->SetSource("UI/Launcher.uxml");
    launcher = screen->AddComponent<GameLauncher>();
    objects.push_back(screen);
    engine::SceneManager::SetActiveScene({GameLauncher::LaunchSceneName, objects});
    // The first frame starts the screen: the server list is loaded before the test stores its own.
    StepFrame();

    // Served files lie beside the data folder, not in it, so clearing the cache cannot remove what
    // the server offers.
    servedDir = dataDir.parent_path() / "served";
    WriteFile(servedDir / "probe", "ok");
    server = std::make_unique<testing_support::TestHttpServer>();
    server->ServeDirectory(servedDir);
}

// The global state is reset before the base is torn down, and the test server is released last,
// after the launcher and panel references.
void UpdateFlowFixture::TearDown() {
    resources::ResourceManager::Destroy();
    ServerConfig::SetServers(nullptr);
    ServerConfig::ClearForcedServer();
    EngineFixture::TearDown();
    launcher.reset();
    settingsPanel.reset();
    server.reset();
}

std::shared_ptr<ServerEntry> UpdateFlowFixture::Entry(uint16_t port, bool gameServer, int32_t priority) {
    auto entry = std::make_shared<ServerEntry>();
    entry->scheme = SharedConstants::DefaultScheme;
    entry->host = "127.0.0.1";
    entry->port = port;
    entry->isGameServer = gameServer;
    entry->priority = priority;
    entry->isDefaultCandidate = true;
    return entry;
}

// The list is a new one, but its entries are the caller's own objects.
void UpdateFlowFixture::StoreServers(const std::vector<std::shared_ptr<ServerEntry>>& entries) {
    ServerConfig::SaveServers(std::make_shared<ServerEntryList>(entries));
}

// Gives index 0 to the resource server and 1 to the game server. The port is known only once SetUp
// has created the server.
void UpdateFlowFixture::UseContentServer() {
    StoreServers({Entry(server->Port(), false), Entry(server->Port(), true)});
}

resources::PackageManifest UpdateFlowFixture::Publish(const std::map<std::string, std::string>& files,
                                                      const std::string& version) {
    // Each version has its own content folder, which is not emptied: publishing a version twice
    // also packs the files of the first call.
    fs::path content = dataDir.parent_path() / ("content-" + version);
    fs::create_directories(content);
    for (auto& [name, bytes] : files)
        WriteFile(content / name, bytes);
    // The output folder depends on SharedConstants::Version and not on the package version, so
    // versions "1" and "2" are built into the same place.
    return resources::PackageBuilder::Build(content, CodeFolder(), GameLauncher::DefaultPackageName, version);
}

fs::path UpdateFlowFixture::CodeFolder() const {
    return servedDir / GameLauncher::DefaultCodeFolder / SharedConstants::Version;
}

// Has to match CodeFolder() below the served folder, or the URL would point past the published
// package.
std::string UpdateFlowFixture::ContentCodeBaseUrl() const {
    return server->BaseUrl() + "/" + GameLauncher::DefaultCodeFolder + "/" + SharedConstants::Version;
}

fs::path UpdateFlowFixture::PackageCache() const {
    return dataDir / SharedConstants::CacheFolderName / GameLauncher::DefaultPackageName;
}

bool UpdateFlowFixture::RunEnded() const {
    // Either button counts, so this says that a run is over, not that it succeeded. It is
    // meaningful only after update was clicked.
    return launcher->updateButton->EnabledSelf() || launcher->enterButton->EnabledSelf();
}

bool UpdateFlowFixture::RunUpdate(double timeoutMs) {
    launcher->updateButton->Click();
    // Taken before any frame is stepped, since later frames may replace the text. The result is
    // false if the timeout passes first.
    statusAfterClick = Status();
    return RunUntil([&] { return RunEnded(); }, timeoutMs, 5);
}

std::vector<std::string> UpdateFlowFixture::PackageRequests() const {
    std::vector<std::string> paths;
    for (auto& request : server->Requests())
        if (request.path != ServerSpeedTester::ProbePath)
            paths.push_back(request.path);
    return paths;
}

} // namespace update_flow_test
