#include "tests/Launcher/HandOverFixture.h"

#include "engine/core/MainLoop.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "runtime/Assembly.h"
#include "runtime/CodeSignature.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

const std::vector<std::string> HandOverFixture::AllFiles = {
    "QuenmarkModel.so",  "QuenmarkModel.so.sig",  "QuenmarkModel.debug",  "QuenmarkModel.debug.sig",
    "QuenmarkPacket.so", "QuenmarkPacket.so.sig", "QuenmarkPacket.debug", "QuenmarkPacket.debug.sig",
    "HotUpdate.so",      "HotUpdate.so.sig",      "HotUpdate.debug",      "HotUpdate.debug.sig"};
const std::vector<std::string> HandOverFixture::AllAssemblies = {"QuenmarkModel", "QuenmarkPacket",
                                                                 "HotUpdate"};

void HandOverFixture::SetUp() {
    EngineFixture::SetUp();
    site = dataDir.parent_path() / "site";
    fs::path assets = QUENMARK_BUILD_ASSETS_DIR;
    fs::create_directories(assetsDir / "StreamingAssets" / "CodeSigning");
    fs::copy_file(assets / "StreamingAssets" / "CodeSigning" / "trusted.pub",
                  assetsDir / "StreamingAssets" / "CodeSigning" / "trusted.pub");
    WriteFile(assetsDir / "UI" / "Launcher.uxml", ReadFile(assets / "UI" / "Launcher.uxml"));
}

void HandOverFixture::TearDown() {
    EngineFixture::TearDown();
    // The server goes last and so still exists while the base fixture tears down.
    server.reset();
}

fs::path HandOverFixture::ServeModules(const fs::path& folder) {
    fs::path code = site / "game" / "1.0.0";
    fs::create_directories(code);
    // Files of the same name are overwritten and others stay, so a second call lays its folder
    // over the first one's files.
    for (auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), code / entry.path().filename(), fs::copy_options::overwrite_existing);
    return code;
}

fs::path HandOverFixture::ServeCase(const std::string& name) {
    return ServeModules(fs::path(QUENMARK_TESTMODULES_DIR) / name);
}

void HandOverFixture::StartScreen(const std::string& uxml) {
    if (!uxml.empty())
        WriteFile(assetsDir / "UI" / "Launcher.uxml", uxml);
    WriteFile(
        assetsDir / "Scenes" / "Launch.scene.json",
        R"({"objects": [{"name": "Launcher", "components": [)"
        R"({"type": "UIDocument", "fields": {"source": "UI/Launcher.uxml"}}, {"type": "GameLauncher"}]}]})");
    ASSERT_TRUE(engine::SceneManager::LoadSceneNow("Launch"));
    auto found = engine::SceneManager::Objects().at(0)->GetComponent<GameLauncher>();
    ASSERT_TRUE(found.IsSet());
    launcher = found.Get();
    StepFrame();

    server = std::make_unique<testing_support::TestHttpServer>();
    server->ServeDirectory(site);
    launcher->codeBaseUrl = server->BaseUrl() + "/game/1.0.0";
    launcher->enterButton->SetEnabled(true);
    launcher->updateButton->SetEnabled(false);
    if (launcher->settingsButton)
        launcher->settingsButton->SetEnabled(true);
    assembliesBefore = runtime::Assembly::LoadedAssemblies().size();
    log.Clear();
}

bool HandOverFixture::RunEnded() {
    return !engine::MainLoop::HasWaiters();
}

void HandOverFixture::Enter(double timeoutMs) {
    launcher->enterButton->Click();
    EXPECT_TRUE(RunUntil([this] { return RunEnded(); }, timeoutMs)) << "the hand-over did not end in time";
}

std::vector<std::string> HandOverFixture::RequestedFiles() const {
    std::vector<std::string> files;
    for (auto& request : server->Requests()) {
        std::string path = request.path;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; a path outside the code folder is kept whole.
        if (path.rfind(CodePath, 0) == 0)
            path = path.substr(std::string(CodePath).size());
        files.push_back(path);
    }
    return files;
}

std::vector<std::string> HandOverFixture::LoadedAssemblies() const {
    auto all = runtime::Assembly::LoadedAssemblies();
    std::vector<std::string> names;
    for (size_t i = assembliesBefore; i < all.size(); ++i)
        names.push_back(all[i]->GetName());
    return names;
}

std::string HandOverFixture::Status() const {
    return launcher->statusLabel->Text();
}

void HandOverFixture::ExpectButtons(bool enter, bool update, bool settings) const {
    EXPECT_EQ(launcher->enterButton->EnabledSelf(), enter) << "enter button";
    EXPECT_EQ(launcher->updateButton->EnabledSelf(), update) << "update button";
    // A screen without a settings button is allowed, and the expected value is then ignored.
    if (launcher->settingsButton) {
        EXPECT_EQ(launcher->settingsButton->EnabledSelf(), settings) << "settings button";
    }
}

std::vector<std::string> HandOverFixture::Reports() const {
    std::vector<std::string> reports;
    for (auto& message : log.Messages())
        if (message.rfind(GameLauncher::CodeRequestLogPrefix, 0) != 0 &&
            message.rfind(GameLauncher::LoadedLogPrefix, 0) != 0)
            reports.push_back(message);
    return reports;
}

std::string HandOverFixture::ScreenWithout(const std::string& elementName) {
    std::string screen = ReadFile(fs::path(QUENMARK_BUILD_ASSETS_DIR) / "UI" / "Launcher.uxml");
    size_t name = screen.find("name=\"" + elementName + "\"");
    EXPECT_NE(name, std::string::npos) << elementName;
    size_t start = screen.rfind('<', name);
    size_t end = screen.find("/>", name);
    // Cuts from the '<' before the name to the end of the next "/>", so the element must close
    // itself: with those at 4 and 15, 15 + 2 - 4 = 13 characters go.
    return screen.erase(start, end + 2 - start);
}

std::vector<uint8_t> HandOverFixture::ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void HandOverFixture::WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> HandOverFixture::DevelopmentKey() {
    auto key = runtime::CodeSignature::LoadSecretKey(fs::path(QUENMARK_DEV_KEY_DIR) / "dev.sec");
    if (!key)
        throw std::runtime_error("the build's development key is missing");
    return *key;
}

void HandOverFixture::Sign(const fs::path& file, const std::vector<uint8_t>& secretKey,
                           const std::string& name, const std::string& version) {
    auto statement = runtime::CodeSignature::Statement(
        version, name.empty() ? file.filename().string() : name, ReadBytes(file));
    WriteBytes(file.string() + ".sig", runtime::CodeSignature::Sign(statement, secretKey));
}

void HandOverFixture::SignWithDevelopmentKey(const fs::path& file) {
    Sign(file, DevelopmentKey());
}
