#pragma once

// The launcher screen of the game in a scene of its own, a content server on 127.0.0.1 that
// serves a resource package where the launcher looks for it, and a fresh resource manager and
// server configuration for every test.

#include "Launcher/GameLauncher.h"
#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerConfig.h"
#include "resources/AsyncOperation.h"
#include "resources/PackageManifest.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace update_flow_test {

// An operation that the test ends by hand; running from the start.
class ManualOperation : public resources::AsyncOperation {
public:
    ManualOperation() { SetStatus(resources::OperationStatus::Processing); }
    void Finish(resources::OperationStatus status, std::string error = {}) {
        Complete(status, std::move(error));
    }
};

// Deterministic bytes that differ from seed to seed.
std::string Bytes(size_t size, unsigned seed);

class UpdateFlowFixture : public testing_support::EngineFixture {
protected:
    // With `withSettingsPanel`, the scene also holds the game's settings panel, as the launch
    // scene does, and the screen's settings button opens it.
    explicit UpdateFlowFixture(bool withSettingsPanel = false) : m_withSettingsPanel(withSettingsPanel) {}
    void SetUp() override;
    void TearDown() override;

    // A resource (or game) server entry on 127.0.0.1.
    static std::shared_ptr<ServerEntry> Entry(uint16_t port, bool gameServer, int32_t priority = 100);
    // Stores the list as the game's server list.
    static void StoreServers(const std::vector<std::shared_ptr<ServerEntry>>& entries);
    // One resource and one game server, both the content server.
    void UseContentServer();

    // Packs the files as the game's package into the code folder of the content server.
    resources::PackageManifest Publish(const std::map<std::string, std::string>& files,
                                       const std::string& version = "1");
    std::filesystem::path CodeFolder() const;
    // The base URL that a run with the content server as resource server forms.
    std::string ContentCodeBaseUrl() const;
    std::filesystem::path PackageCache() const;

    // Clicks update and steps frames in real time until the run has given a button back.
    bool RunUpdate(double timeoutMs = 20000);
    bool RunEnded() const;
    // The content server's requests for package files (no probes).
    std::vector<std::string> PackageRequests() const;

    std::string Status() const { return launcher->statusLabel->Text(); }

    std::shared_ptr<GameLauncher> launcher;
    std::shared_ptr<ServerSettingsPanel> settingsPanel;
    // The status text right after the last click of update.
    std::string statusAfterClick;
    std::filesystem::path servedDir;
    std::unique_ptr<testing_support::TestHttpServer> server;

private:
    bool m_withSettingsPanel;
};

} // namespace update_flow_test
