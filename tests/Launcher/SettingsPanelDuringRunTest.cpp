// A settings panel that was open before the user pressed update: while the run goes on, it cannot
// change the server list the run tests and uses, nor delete the cache under the resource manager.

#include "ShareLib/ServerSpeedTester.h"
#include "ShareLib/SharedConstants.h"
#include "engine/core/Json.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/ui/ScrollView.h"
#include "tests/Launcher/UpdateFlowFixture.h"

using namespace update_flow_test;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

namespace {

// Shares one pattern among its tests: prepare the servers, open the panel, click update, compare
// Usable() with usableDuringRun, try the forbidden changes, then step frames until RunEnded() and
// compare with allUsable. Passing true to the base puts the settings panel into the scene; without
// it settingsPanel stays null and every helper here would dereference it.
class SettingsPanelDuringRunTest : public UpdateFlowFixture {
protected:
    SettingsPanelDuringRunTest() : UpdateFlowFixture(true) {}

    // What a user opening the panel sees: the stored list, rows built.
    void OpenSettings() {
        // The panel is opened through the launcher's own button. A failed ASSERT leaves just this
        // helper, not the calling test.
        launcher->settingsButton->Click();
        ASSERT_TRUE(settingsPanel->isBuilt);
    }
    std::shared_ptr<engine::ui::Button> Button(const char* name) const {
        return settingsPanel->root->Q<engine::ui::Button>(name);
    }
    // Rows are looked up by position at the time of the call, so once row 0 is deleted the same
    // call reaches the entry that followed it.
    std::shared_ptr<engine::ui::Button> RowButton(size_t row, const char* name) const {
        return settingsPanel->entryList->Children().at(row)->Q<engine::ui::Button>(name);
    }
    // The user's way: clicks, which a disabled button ignores.
    void DeleteFirstRowAndSave() const {
        RowButton(0, ServerSettingsPanel::DeleteButtonName)->Click();
        Button(ServerSettingsPanel::SaveButtonName)->Click();
    }
    // Which of the panel's buttons and its list take input, by name.
    std::vector<std::string> Usable() const {
        // The order is fixed, the buttons as listed and then the list area, because the tests
        // compare whole vectors. The constants below must keep that order.
        std::vector<std::string> usable;
        for (const char* name :
             {ServerSettingsPanel::CloseButtonName, ServerSettingsPanel::AddButtonName,
              ServerSettingsPanel::SaveButtonName, ServerSettingsPanel::ResetButtonName,
              ServerSettingsPanel::TestResourceButtonName, ServerSettingsPanel::TestGameButtonName,
              ServerSettingsPanel::ClearCacheButtonName, ServerSettingsPanel::UploadLogButtonName})
            if (Button(name)->EnabledInHierarchy())
                usable.push_back(name);
        if (settingsPanel->listArea->EnabledInHierarchy())
            usable.push_back(ServerSettingsPanel::ListAreaName);
        return usable;
    }
    static std::string StoredList() { return engine::PlayerPrefs::GetString(ServerConfig::ServerListKey); }
    // Serialises through the same data type and JSON writer, so the tests can compare the stored
    // text as a whole: a changed, missing or reordered entry shows up as a different string.
    static std::string StoredForm(const ServerEntryList& servers) {
        ServerConfig::ServerListData data;
        data.servers = std::make_shared<ServerEntryList>(servers);
        return engine::JsonUtility::ToJson(data);
    }

    const std::vector<std::string> allUsable = {ServerSettingsPanel::CloseButtonName,
                                                ServerSettingsPanel::AddButtonName,
                                                ServerSettingsPanel::SaveButtonName,
                                                ServerSettingsPanel::ResetButtonName,
                                                ServerSettingsPanel::TestResourceButtonName,
                                                ServerSettingsPanel::TestGameButtonName,
                                                ServerSettingsPanel::ClearCacheButtonName,
                                                ServerSettingsPanel::UploadLogButtonName,
                                                ServerSettingsPanel::ListAreaName};
    const std::vector<std::string> usableDuringRun = {ServerSettingsPanel::CloseButtonName,
                                                      ServerSettingsPanel::UploadLogButtonName};
};

} // namespace

TEST_F(SettingsPanelDuringRunTest, TheListCannotChangeUnderTheServerTestAndTheChoicesNameTheServersItPicked) {
    // The run needs a package to fetch, since this test expects the enter button to be enabled at
    // the end.
    Publish({{"a.bin", Bytes(1000, 1)}});
    TestHttpServer slow;
    testing_support::Behaviour lagging;
    // The delay does two jobs: it keeps the server test going long enough to be observed, and it
    // makes the third entry the slower of the two game servers.
    lagging.delayMs = 300;
    slow.SetBehaviour(ServerSpeedTester::ProbePath, lagging);
    // The saved choices are positions in this list: 0 is the resource server, 1 the quick game
    // server, 2 the slow one.
    ServerEntryList servers = {Entry(server->Port(), false), Entry(server->Port(), true),
                               Entry(slow.Port(), true)};
    StoreServers(servers);
    // The list is stored before the panel opens, so the rows are built from these three entries.
    OpenSettings();
    ASSERT_EQ(Usable(), allUsable);

    launcher->updateButton->Click();
    ASSERT_EQ(Status(), GameLauncher::ServerTestStatusText) << "the probes are under way";
    EXPECT_EQ(Usable(), usableDuringRun);
    DeleteFirstRowAndSave();
    // The panel's handlers refuse as well while the run goes on.
    settingsPanel->SaveEntries();
    // Entry 1 is a game server, so an accepted selection would interfere with the choice the run
    // is about to make.
    settingsPanel->SelectEntry(1);
    ASSERT_TRUE(RunUntil([&] { return RunEnded(); }, 20000, 5));

    EXPECT_EQ(StoredList(), StoredForm(servers));
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    // An index means something only against an unchanged list. Had row 0 been deleted during the
    // run, index 1 would name the slow server instead of the quick one.
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1) << "the faster game server, as the test picked it";
    EXPECT_TRUE(launcher->enterButton->EnabledSelf());

    // Once the run has ended the panel is the user's again.
    EXPECT_EQ(Usable(), allUsable);
    DeleteFirstRowAndSave();
    // The same two clicks that were ignored before now remove the resource server and store the
    // remaining two entries.
    EXPECT_EQ(StoredList(), StoredForm({servers[1], servers[2]}));
}

TEST_F(SettingsPanelDuringRunTest, TheCacheCannotBeClearedWhileTheUpdateRunsAndCanOnceItEnded) {
    Publish({{"a.bin", Bytes(1000, 1)}});
    UseContentServer();
    // Without the automatic choice the run does not depend on a server test and uses the stored
    // entries.
    ServerConfig::SetAutoSelectServers(false);
    // This is the parent of the folder PackageCache() names, so clearing it would take the package
    // files of the running update along.
    auto cacheRoot = dataDir / SharedConstants::CacheFolderName;
    WriteFile(cacheRoot / "kept.bin", "cached before");
    // The version request waits, so the run is still at it when the user presses clear cache.
    testing_support::Behaviour held;
    held.delayMs = 300;
    server->SetBehaviour(held);
    OpenSettings();

    launcher->updateButton->Click();
    EXPECT_EQ(Usable(), usableDuringRun);
    Button(ServerSettingsPanel::ClearCacheButtonName)->Click();
    // The click checks the disabled button; the direct call checks that the handler itself
    // refuses, whatever the button's state.
    settingsPanel->ClearLocalCache();
    EXPECT_TRUE(std::filesystem::exists(cacheRoot / "kept.bin"));
    EXPECT_EQ(settingsPanel->statusLabel->Text(), "") << "nothing was said of a cache deletion";
    ASSERT_TRUE(RunUntil([&] { return RunEnded(); }, 20000, 5));
    EXPECT_TRUE(launcher->enterButton->EnabledSelf());

    EXPECT_EQ(Usable(), allUsable);
    Button(ServerSettingsPanel::ClearCacheButtonName)->Click();
    // The whole folder goes, not just the marker file, which shows that the lock was lifted with
    // the end of the run.
    EXPECT_FALSE(std::filesystem::exists(cacheRoot));
    EXPECT_EQ(settingsPanel->statusLabel->Text(), ServerSettingsPanel::CacheClearedText);
}

TEST_F(SettingsPanelDuringRunTest, APanelTestThatEndsDuringTheRunLeavesTheChangesLocked) {
    // Nothing is published here: the test asserts that the run ends, not that it succeeds, and
    // RunEnded() also accepts a re-enabled update button.
    UseContentServer();
    ServerConfig::SetAutoSelectServers(false);
    testing_support::Behaviour held;
    held.delayMs = 300;
    server->SetBehaviour(held);
    OpenSettings();
    // The panel's test has to start before the run, so that its end falls within the run.
    Button(ServerSettingsPanel::TestResourceButtonName)->Click();
    EXPECT_EQ(Usable(), std::vector<std::string>{}) << "the panel's own test holds every button";

    launcher->updateButton->Click();
    // The close button is the signal that the panel's test is over: that test disables it, while a
    // run leaves it usable.
    ASSERT_TRUE(RunUntil([&] { return settingsPanel->closeButton->EnabledSelf(); }, 20000, 5));
    // If the run had already ended, the next check would say nothing about a panel test finishing
    // under a run.
    EXPECT_FALSE(RunEnded()) << "the version request is still held";
    EXPECT_EQ(Usable(), usableDuringRun);
    ASSERT_TRUE(RunUntil([&] { return RunEnded(); }, 20000, 5));
    EXPECT_EQ(Usable(), allUsable);
}
