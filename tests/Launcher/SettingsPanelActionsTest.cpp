// The settings panel's long actions against real servers on loopback: the speed tests, the cache
// deletion and the upload of the previous run's log.

#include "tests/Launcher/SettingsPanelFixture.h"
#include "tests/support/TestHttpServer.h"

#include "ShareLib/ServerSpeedTester.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/net/WebRequest.h"
#include "engine/scene/CoroutineRunner.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/TextField.h"

using P = ServerSettingsPanel;
using testing_support::Behaviour;
using testing_support::ReadFile;
using testing_support::RecordedRequest;
using testing_support::RequestBarrier;
using testing_support::Response;
using testing_support::TestHttpServer;
using testing_support::WriteFile;

namespace {

// ButtonStates() is compared with these lists as whole vectors, and vector equality includes the
// length. Both lists therefore need exactly as many entries as ButtonStates() returns, or every
// wait for the buttons runs out.
const std::vector<bool> AllEnabled(9, true);
const std::vector<bool> AllDisabled(9, false);
const std::string None = P::NoSelectionText;
const std::string End = SharedConstants::LogLineEnd;

// Resumes one character after the start of the last match, so overlapping matches count: "aa" is
// found twice in "aaa". An empty part matches at each position and at the end, giving 3 for "ab",
// so callers pass real text.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SettingsPanelActionsTest : public SettingsPanelFixture {
protected:
    // A server that answers the probe path and uploads with `status`, and records every request.
    TestHttpServer& AddServer(int status = 200, Behaviour behaviour = {}) {
        // Each server sits behind its own pointer, so the references handed out earlier stay valid
        // when a later AddServer() call makes the vector grow. Tests hold two or three of them at
        // once.
        auto& server = *servers.emplace_back(std::make_unique<TestHttpServer>());
        // The handler ignores the path, so one status applies to probes and uploads alike. A test
        // that needs them to differ sets a behaviour for a single path.
        server.SetHandler([status](const RecordedRequest&) { return Response::Text(status, "answer"); });
        server.SetBehaviour(std::move(behaviour));
        return server;
    }

    // The host is the same for each entry and only the port tells servers apart. The selection
    // label can thus show that a group has a choice, but not which of two local servers it is.
    static std::shared_ptr<ServerEntry> EntryFor(const TestHttpServer& server, bool game,
                                                 int32_t priority = 0) {
        return Entry("127.0.0.1", server.Port(), game, priority);
    }
    static std::shared_ptr<ServerEntry> RefusingEntry(bool game) {
        return Entry("127.0.0.1", TestHttpServer::RefusedPort(), game);
    }

    // True as soon as the buttons are all on, which is also the state before a test starts. It
    // proves the end of a test only when called after one has locked the panel.
    bool WaitForButtons() {
        return RunUntil([&] { return ButtonStates() == AllEnabled; });
    }

    // From now on every save of the preference store is refused; reading goes on in memory.
    void BlockThePreferenceStore() {
        // The open store is closed first, so that the following Open() binds to the new path.
        engine::PlayerPrefs::Close();
        // A regular file in the place of a parent folder makes creating anything below it fail
        // even for root, which removing write permission would not do.
        WriteFile(dataDir / "blocked", "a file where the store's folder should be");
        engine::PlayerPrefs::Open(dataDir / "blocked" / engine::PlayerPrefs::FileName);
    }

    // Destroyed after TearDown() and before the members of the base fixture, as for any derived
    // class, so the servers outlive the test body.
    std::vector<std::unique_ptr<TestHttpServer>> servers;
};

} // namespace

// Speed tests ------------------------------------------------------------------------------------

TEST_F(SettingsPanelActionsTest, WithAnEmptyWorkingListNoTestSavesSwitchesOrWritesAnything) {
    auto& server = AddServer();
    OpenWith({EntryFor(server, false), EntryFor(server, true)});
    // Row 0 is deleted twice because the second row moves up to index 0 after the first deletion.
    RowButton(0, P::DeleteButtonName)->Click();
    RowButton(0, P::DeleteButtonName)->Click();
    ASSERT_TRUE(panel->entries->empty());
    // Read after the deletions, so whatever they stored is part of the baseline and only a save by
    // the tests below would change it.
    std::string stored = StoredList();

    Click(P::TestResourceButtonName);
    Click(P::TestGameButtonName);
    // The task is already complete on return: with no entries it ends before its first wait, so no
    // frame has to run.
    auto all = panel->TestAllServersAsync();
    EXPECT_TRUE(all.IsCompleted());
    StepFrames(3);

    EXPECT_EQ(StoredList(), stored);
    // Compares the pointers, not the contents. A test that gets going makes the working list the
    // current one, as the locked-panel test below checks.
    EXPECT_NE(ServerConfig::Servers(), panel->entries) << "nothing adopted the working list";
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(ButtonStates(), AllEnabled);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SettingsPanelActionsTest, AResourceTestWithoutResourceEntriesSavesTheListAndSaysNobodyAnswered) {
    auto& server = AddServer();
    // The last two arguments are the saved resource and game indexes. Index 3 lies outside this
    // list of two, and it has to come through the test unchanged, neither cleared nor clamped.
    OpenWith({EntryFor(server, true), EntryFor(server, true)}, 3, 1);
    // Typed but not saved by the test itself, so finding 42 in the store later shows that the
    // click saved the edited list.
    Type(0, P::PriorityFieldName, "42");

    Click(P::TestResourceButtonName);

    // Equality over the whole log: no probe line may stand between the start text and the result.
    EXPECT_EQ(LogText(), P::ResourceTestStartText + P::NoResourceServerText);
    EXPECT_EQ(StoredList(), StoredForm(*panel->entries)) << "the list is saved all the same";
    EXPECT_NE(StoredList().find("\"priority\":42"), std::string::npos);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 3);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
    EXPECT_FALSE(ServerConfig::ServersTested());
    EXPECT_EQ(ButtonStates(), AllEnabled);
    EXPECT_EQ(server.RequestCount(), 0u) << "nothing to probe";
}

TEST_F(SettingsPanelActionsTest, AResourceTestKeepsThePanelLockedUntilItStoresTheAnsweringServer) {
    // Two arrivals open the barrier: the probe held in the server and the test's own Arrive().
    // Until the second comes, the speed test stays in flight for as long as the checks need.
    auto barrier = std::make_shared<RequestBarrier>(2);
    auto& held = AddServer(200, {.barrier = barrier});
    auto& game = AddServer();
    // Choices are positions in the whole list, not within a group. The refusing entry is 0, the
    // held resource server 1 and the game server 2, so the expected resource choice is 1.
    OpenWith({RefusingEntry(false), EntryFor(held, false), EntryFor(game, true)});
    ServerConfig::SetServersTested(false);

    Click(P::TestResourceButtonName);
    EXPECT_EQ(ButtonStates(), AllDisabled) << "off before the click returns";
    // rfind() with position 0 can match only at the very start, so this is a prefix check. Probe
    // lines may already follow the start text.
    EXPECT_EQ(LogText().rfind(P::ResourceTestStartText, 0), 0u) << LogText();
    // The request is counted while its answer is still held back, so from here on a probe is known
    // to be running.
    ASSERT_TRUE(RunUntil([&] { return held.RequestCount() == 1; }));

    // While it runs, nothing of the panel reacts: no second test, no reset, no row deletion.
    Click(P::TestResourceButtonName);
    Click(P::TestGameButtonName);
    Click(P::ResetButtonName);
    RowButton(0, P::DeleteButtonName)->Click();
    // Gives a click that wrongly got through a few frames to send a request or remove a row before
    // the counts are read.
    StepFrames(3);
    EXPECT_EQ(held.RequestCount(), 1u);
    EXPECT_EQ(game.RequestCount(), 0u);
    EXPECT_EQ(RowCount(), 3u);
    EXPECT_EQ(ButtonStates(), AllDisabled);

    barrier->Arrive();
    ASSERT_TRUE(WaitForButtons());
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 1);
    // A test of one group writes only that group's index.
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), -1);
    EXPECT_TRUE(ServerConfig::ServersTested());
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{1});
    EXPECT_EQ(SelectionText(), Selection("127.0.0.1", None));
    EXPECT_EQ(ServerConfig::Servers(), panel->entries);
    EXPECT_NE(LogText().find(ServerSpeedTester::ChoiceLine(1, false, 0) + End), std::string::npos)
        << LogText();
    // Only the refusing resource entry fails. A second failure line would mean that the game group
    // was probed too.
    EXPECT_EQ(Count(LogText(), ServerSpeedTester::ProbeFailurePrefix), 1u) << LogText();
    EXPECT_EQ(LogText().find(P::NoResourceServerText), std::string::npos);
    EXPECT_EQ(game.RequestCount(), 0u);
}

TEST_F(SettingsPanelActionsTest, AGameTestThatFindsAServerSetsTheTestedFlag) {
    auto& resource = AddServer();
    auto& missing = AddServer(404);
    auto& game = AddServer();
    // The entry answering 404 has priority 50 and the good one 0, yet index 2 is expected:
    // priority does not help an entry whose answer is an error.
    OpenWith({EntryFor(resource, false), EntryFor(missing, true, 50), EntryFor(game, true)}, 0, -1);
    ServerConfig::SetServersTested(false);

    Click(P::TestGameButtonName);
    EXPECT_EQ(LogText().rfind(P::GameTestStartText, 0), 0u) << LogText();
    ASSERT_TRUE(WaitForButtons());

    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2) << "the 404 answer does not count";
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_TRUE(ServerConfig::ServersTested());
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(resource.RequestCount(), 0u);
}

TEST_F(SettingsPanelActionsTest, AGameTestWithoutAnswerChangesNoChoiceAndLeavesRowsAndLabel) {
    OpenWith({RefusingEntry(false), RefusingEntry(true), RefusingEntry(true)}, 0, 2);
    ServerConfig::SetServersTested(true);
    // This text cannot become a port number, so it lives only in the field. Rebuilding the rows
    // would replace it with the entry's number, which makes it a marker for a rebuild.
    Type(1, P::PortFieldName, "not a port");
    // Changed behind the panel after it opened with 2. Finding 1 at the end shows that a test
    // without an answer neither clears the stored index nor writes back the one the panel opened
    // with.
    ServerConfig::SetSavedGameServerIndex(1);
    std::string label = SelectionText();

    Click(P::TestGameButtonName);
    ASSERT_TRUE(WaitForButtons());

    // Checks the end of the log. The log must be at least as long as the expected text, since a
    // shorter one would wrap the subtraction and make substr() throw.
    EXPECT_EQ(LogText().substr(LogText().size() - P::NoGameServerText.size()), P::NoGameServerText)
        << LogText();
    // Two failures for the two game entries. The refusing resource entry at position 0 would make
    // it three if it were probed.
    EXPECT_EQ(Count(LogText(), ServerSpeedTester::ProbeFailurePrefix), 2u);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
    EXPECT_TRUE(ServerConfig::ServersTested()) << "unchanged";
    EXPECT_EQ(Field(1, P::PortFieldName)->Value(), "not a port") << "the rows were not rebuilt";
    EXPECT_EQ(SelectionText(), label) << "the label was not refreshed";
}

TEST_F(SettingsPanelActionsTest, TheTestOfBothGroupsTestsThemOneAfterTheOtherAndStoresOnlyTheGameChoice) {
    auto barrier = std::make_shared<RequestBarrier>(2);
    auto& missing = AddServer(404, {.barrier = barrier});
    auto& game = AddServer();
    // Resource entries are at 0 and 1, game entries at 2 and 3. The saved game choice starts at 3,
    // which refuses, so it has to move to 2, while the resource choice 0 has to stay.
    OpenWith({RefusingEntry(false), EntryFor(missing, false), EntryFor(game, true), RefusingEntry(true)}, 0,
             3);
    // Starts as true because this test is expected to clear the flag even though a game server
    // answers, unlike the test of the game group alone, which sets it.
    ServerConfig::SetServersTested(true);
    Type(0, P::PortFieldName, "not a port");
    std::string stored = StoredList();

    auto test = panel->TestAllServersAsync();
    EXPECT_EQ(ButtonStates(), AllDisabled);
    EXPECT_EQ(LogText().rfind(P::AllTestStartText, 0), 0u) << LogText();
    ASSERT_TRUE(RunUntil([&] { return missing.RequestCount() == 1; }));
    // If the groups ran side by side, the game probe would arrive during these frames, as nothing
    // holds that server back.
    StepFrames(3);
    EXPECT_EQ(game.RequestCount(), 0u) << "the game group waits for the resource group";

    barrier->Arrive();
    ASSERT_TRUE(WaitForButtons());
    EXPECT_TRUE(test.IsCompleted());
    EXPECT_EQ(game.RequestCount(), 1u);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0) << "no resource server answered";
    EXPECT_FALSE(ServerConfig::ServersTested());
    EXPECT_EQ(Field(0, P::PortFieldName)->Value(), std::to_string((*panel->entries)[0]->port))
        << "rows rebuilt";
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(SelectionText(), Selection("127.0.0.1", "127.0.0.1"));
    // Although no resource server answered, the combined test does not write the line that the
    // single resource test ends with.
    EXPECT_EQ(LogText().find(P::NoResourceServerText), std::string::npos);
    EXPECT_EQ(StoredList(), stored) << "this test does not save the working list";
}

TEST_F(SettingsPanelActionsTest, TheTestOfBothGroupsWithoutAnyAnswerClearsTheTestedFlagAndRefreshes) {
    OpenWith({RefusingEntry(false), RefusingEntry(true)}, 0, 1);
    ServerConfig::SetServersTested(true);
    ServerConfig::SetSavedGameServerIndex(0);
    // The remaining game entry moves from position 1 to 0, where both saved indexes now point. As
    // a game entry it satisfies the game choice only, so the refreshed label shows no resource
    // server and just row 0 is highlighted.
    RowButton(0, P::DeleteButtonName)->Click();
    std::string staleLabel = SelectionText();

    auto test = panel->TestAllServersAsync();
    ASSERT_TRUE(WaitForButtons());

    EXPECT_FALSE(ServerConfig::ServersTested());
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 0);
    EXPECT_NE(SelectionText(), staleLabel);
    EXPECT_EQ(SelectionText(), Selection(None, "127.0.0.1")) << "refreshed against the working list";
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{0});
    // One line for each group: finding no resource server does not keep the game group from being
    // tested.
    EXPECT_EQ(Count(LogText(), std::string(ServerSpeedTester::NoAnswerLine) + End), 2u) << LogText();
    EXPECT_EQ(LogText().find(P::NoResourceServerText), std::string::npos);
    EXPECT_EQ(LogText().find(P::NoGameServerText), std::string::npos);
}

TEST_F(SettingsPanelActionsTest, ASpeedTestThatFailsGivesOneErrorLineAndTheButtonsBack) {
    auto& server = AddServer();
    OpenWith({EntryFor(server, false), EntryFor(server, true)}, -1, -1);
    // A current list with a missing entry makes the speed test itself fail.
    ServerConfig::SetServers(
        std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, false), nullptr}));

    auto test = panel->TestAllServersAsync();
    ASSERT_TRUE(WaitForButtons());

    EXPECT_EQ(Count(LogText(), P::AllTestErrorPrefix), 1u) << LogText();
    // Positions count from 0, so 1 is the null second entry. The start text and this error make up
    // the whole log.
    EXPECT_EQ(LogText(), P::AllTestStartText + P::AllTestErrorPrefix +
                             "ServerSpeedTester: the server entry at position 1 is missing" + End);
    // The intact entry at position 0 is not probed either, so the list is checked before the first
    // request goes out.
    EXPECT_EQ(server.RequestCount(), 0u) << "the game group is not tested";
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), -1);
    EXPECT_FALSE(test.IsFaulted()) << "the error is caught";
}

TEST_F(SettingsPanelActionsTest, AnErrorWhileStoringTheResultEndsTheTestWithItsErrorLine) {
    auto barrier = std::make_shared<RequestBarrier>(2);
    auto& held = AddServer(200, {.barrier = barrier});
    OpenWith({EntryFor(held, false)});
    Type(0, P::PortFieldName, "not a port");

    Click(P::TestResourceButtonName);
    ASSERT_TRUE(RunUntil([&] { return held.RequestCount() == 1; }));
    // The moment matters. Blocked before the click, the initial save would fail and no test would
    // start; blocked after Arrive(), the result might already be stored.
    BlockThePreferenceStore();
    barrier->Arrive();
    ASSERT_TRUE(WaitForButtons());

    ASSERT_EQ(Count(LogText(), P::ResourceTestErrorPrefix), 1u) << LogText();
    // The middle of the line is the store's own error text, so only the prefix and the line end
    // are fixed here.
    EXPECT_EQ(LogText().substr(LogText().size() - End.size()), End);
    EXPECT_EQ(Field(0, P::PortFieldName)->Value(), "not a port") << "nothing after the failed step ran";
}

TEST_F(SettingsPanelActionsTest, ARefusedSaveEndsTheTestBeforeAnyButtonIsSwitched) {
    auto& server = AddServer();
    OpenWith({EntryFor(server, false)});
    // A marker: the start text of a test replaces the log, so this line survives only if the test
    // ended before writing it.
    panel->AppendLogLine("earlier line");
    BlockThePreferenceStore();
    // Drops what switching the store may have logged, so the exception counted below belongs to
    // the click.
    log.Clear();

    Click(P::TestResourceButtonName);
    StepFrames(3);

    EXPECT_EQ(ButtonStates(), AllEnabled);
    EXPECT_EQ(LogText(), "earlier line" + End);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(log.MessagesAt(engine::LogLevel::Exception).size(), 1u) << "reported as unhandled";
}

// Cache ------------------------------------------------------------------------------------------

TEST_F(SettingsPanelActionsTest, ClearingTheCacheDeletesTheWholeFolderAndSaysWhenThereIsNone) {
    OpenWith({});
    auto cache = dataDir / SharedConstants::CacheFolderName;

    Click(P::ClearCacheButtonName);
    EXPECT_EQ(StatusText(), P::CacheMissingText);
    EXPECT_EQ(log.Count(P::CacheClearedLogText), 0u);

    // Files at two depths show that the deletion is recursive, since a folder that is not empty
    // cannot be removed by itself.
    WriteFile(cache / "manifests" / "QuenmarkPackage.json", "{}");
    WriteFile(cache / "files" / "ab" / "abcdef.bundle", "bundle bytes");
    Click(P::ClearCacheButtonName);
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(StatusText(), P::CacheClearedText);
    EXPECT_EQ(log.MessagesAt(engine::LogLevel::Info), std::vector<std::string>{P::CacheClearedLogText});

    Click(P::ClearCacheButtonName);
    EXPECT_EQ(StatusText(), P::CacheMissingText) << "a second deletion finds nothing";
    EXPECT_EQ(log.Count(P::CacheClearedLogText), 1u);
    EXPECT_EQ(LogText(), "") << "the log label is not touched";

    WriteFile(cache, "a file, not the cache folder");
    Click(P::ClearCacheButtonName);
    EXPECT_EQ(StatusText(), P::CacheMissingText);
    EXPECT_TRUE(std::filesystem::is_regular_file(cache)) << "only a folder is deleted";

    // A cache folder that is a link to a folder elsewhere: the link goes, what it points at stays.
    std::filesystem::remove(cache);
    auto elsewhere = dataDir.parent_path() / "elsewhere";
    WriteFile(elsewhere / "keep.txt", "not the game's");
    std::filesystem::create_directory_symlink(elsewhere, cache);
    Click(P::ClearCacheButtonName);
    EXPECT_EQ(StatusText(), P::CacheClearedText);
    // symlink_status() looks at the link itself. A plain exists() follows it and would also report
    // false for a link left behind with its target gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cache)));
    EXPECT_EQ(ReadFile(elsewhere / "keep.txt"), "not the game's");
}

// Log upload -------------------------------------------------------------------------------------

class SettingsPanelUploadTest : public SettingsPanelActionsTest {
protected:
    std::filesystem::path PreviousLog() const { return dataDir / SharedConstants::PreviousLogFileName; }

    // The game server of the list, chosen.
    TestHttpServer& OpenWithGameServer(int status = 200, Behaviour behaviour = {}) {
        auto& server = AddServer(status, behaviour);
        // The chosen resource server refuses connections, so an upload sent to the wrong group's
        // server cannot succeed.
        OpenWith({RefusingEntry(false), EntryFor(server, true)}, 0, 1);
        return server;
    }

    // The one file section of an upload; fails the test when the body holds anything else.
    static testing_support::FormPart OnlyPart(const RecordedRequest& request) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, P::LogUploadPath);
        auto parts = FormParts(request);
        EXPECT_TRUE(parts) << request.HeaderValue("Content-Type");
        EXPECT_EQ(parts ? parts->size() : 0u, 1u);
        return parts && !parts->empty() ? parts->front() : testing_support::FormPart{};
    }
};

TEST_F(SettingsPanelUploadTest, TheUploadPostsThePreviousLogAsOneFileSectionToTheGameServer) {
    auto& server = OpenWithGameServer();
    // Content that careless handling would damage: a CRLF, a line starting like a multipart
    // boundary, a zero byte and bytes that are not text. The explicit length 3 is needed because a
    // plain literal would end at the zero byte.
    std::string content = "[12:00:00] [Log] first line\r\n--boundary-like line\r\n" +
                          std::string("\0\xff\x01", 3) + std::string(200000, 'x');
    WriteFile(PreviousLog(), content);

    Click(P::UploadLogButtonName);
    EXPECT_EQ(LogText(), P::UploadStartedText);
    EXPECT_TRUE(log.Contains(ServerConfig::GameUrlLogPrefix + server.BaseUrl()))
        << "the URL carries the port";
    EXPECT_EQ(ButtonStates(), AllEnabled) << "an upload locks nothing";
    ASSERT_TRUE(RunUntil([&] { return LogText() == P::UploadStartedText + P::UploadSucceededText; }))
        << LogText();

    ASSERT_EQ(server.RequestCount(), 1u);
    auto part = OnlyPart(server.Requests()[0]);
    EXPECT_EQ(part.name, P::UploadFieldName);
    EXPECT_EQ(part.fileName, SharedConstants::PreviousLogFileName);
    EXPECT_EQ(part.contentType, P::UploadContentType);
    // Compared inside EXPECT_TRUE so that a mismatch does not print some 200,000 characters, as
    // EXPECT_EQ would.
    EXPECT_TRUE(part.data == content) << "the file's bytes, unchanged";
    EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 0u);
    EXPECT_EQ(engine::CoroutineRunner::RunningCount(), 0u);
}

TEST_F(SettingsPanelUploadTest, TwoQuickUploadsSendTwoRequestsAndGiveTwoResultLines) {
    // No answer is given until two requests have arrived. If the second upload waited for the
    // first, neither would finish and the wait below would fail.
    auto& server = OpenWithGameServer(200, {.holdUntilRequests = 2});
    WriteFile(PreviousLog(), "previous run\n");

    Click(P::UploadLogButtonName);
    Click(P::UploadLogButtonName);
    EXPECT_EQ(LogText(), P::UploadStartedText + P::UploadStartedText);
    ASSERT_TRUE(RunUntil([&] { return Count(LogText(), P::UploadSucceededText) == 2; })) << LogText();
    EXPECT_EQ(LogText(),
              P::UploadStartedText + P::UploadStartedText + P::UploadSucceededText + P::UploadSucceededText);
    ASSERT_EQ(server.RequestCount(), 2u) << "both were in flight at once";
    for (auto& request : server.Requests())
        EXPECT_EQ(OnlyPart(request).data, "previous run\n");
}

TEST_F(SettingsPanelUploadTest, AnHttpErrorStatusGivesTheFailedLineAndTheRequestIsReleased) {
    auto& server = OpenWithGameServer(500);
    WriteFile(PreviousLog(), "previous run\n");

    Click(P::UploadLogButtonName);
    std::string failed = P::UploadStartedText + P::UploadFailedPrefix +
                         "HTTP 500 Internal Server Error from 127.0.0.1:" + std::to_string(server.Port()) +
                         End;
    ASSERT_TRUE(RunUntil([&] { return LogText() == failed; })) << LogText();
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 0u);
    EXPECT_EQ(engine::CoroutineRunner::RunningCount(), 0u);
}

TEST_F(SettingsPanelUploadTest, AnUploadAnsweredWithARedirectGivesTheFailedLineAndIsNotResentAsAGet) {
    auto& server = OpenWithGameServer();
    server.SetHandler([](const RecordedRequest& request) {
        auto moved = Response::Text(request.path == P::LogUploadPath ? 302 : 200, "answer");
        moved.SetHeader("Location", "/moved");
        return moved;
    });
    WriteFile(PreviousLog(), "previous run\n");

    Click(P::UploadLogButtonName);
    std::string place = "127.0.0.1:" + std::to_string(server.Port());
    std::string failed = P::UploadStartedText + P::UploadFailedPrefix + place +
                         " answered the upload with a redirect (HTTP 302 Found to " + server.Url("/moved") +
                         "); an upload is not sent on to another address, so nothing was stored. "
                         "Check the server address." +
                         End;
    ASSERT_TRUE(RunUntil([&] { return LogText() != P::UploadStartedText; })) << LogText();
    EXPECT_EQ(LogText(), failed);
    ASSERT_EQ(server.RequestCount(), 1u) << "the redirect is not followed";
    EXPECT_EQ(server.Requests()[0].method, "POST");
    EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 0u);
}

TEST_F(SettingsPanelUploadTest, WhatCannotBeUploadedMakesNoRequest) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> prepare;
        std::function<std::string(const std::filesystem::path&)> expectedLog;
        // True where the attempt ends in an exception that the engine logs. For the empty file the
        // panel's log then stops after the start text, with no result line.
        bool unhandledError;
    };
    const Case cases[] = {
        {"no previous log", [](const std::filesystem::path&) {},
         [](const std::filesystem::path&) { return P::NoPreviousLogText; }, false},
        // Tests run as root, which reads any file: a folder at the path is what cannot be read.
        {"a folder at the log's path",
         [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
         [](const std::filesystem::path& path) {
             // The ending is the system's message for reading a folder, so the expected text
             // depends on the platform.
             return P::UploadStartedText + P::LogReadFailedPrefix + path.string() + ": Is a directory" + End;
         },
         false},
        {"an empty previous log", [](const std::filesystem::path& path) { WriteFile(path, ""); },
         [](const std::filesystem::path&) { return P::UploadStartedText; }, true},
    };
    auto& server = OpenWithGameServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all() also clears the folder left by the second case and accepts a path that does
        // not exist.
        std::filesystem::remove_all(PreviousLog());
        c.prepare(PreviousLog());
        // The panel and the server are shared by the cases, so both logs are emptied for each one.
        panel->logLabel->SetText("");
        log.Clear();

        Click(P::UploadLogButtonName);
        // A fixed number of frames, since there is no event to wait for when nothing is to be
        // sent.
        StepFrames(5);

        EXPECT_EQ(LogText(), c.expectedLog(PreviousLog()));
        EXPECT_EQ(log.MessagesAt(engine::LogLevel::Exception).size(), c.unhandledError ? 1u : 0u);
        EXPECT_EQ(engine::CoroutineRunner::RunningCount(), 0u);
        EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 0u);
    }
    // Checked once after the loop, so it covers all the cases together.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SettingsPanelUploadTest, AnUploadWaitingForItsAnswerIsReleasedWhenThePanelIsDestroyed) {
    auto& server = OpenWithGameServer(200, {.neverAnswer = true});
    WriteFile(PreviousLog(), "previous run\n");

    Click(P::UploadLogButtonName);
    ASSERT_TRUE(RunUntil([&] { return server.RequestCount() == 1; }));
    StepFrames(3);
    EXPECT_EQ(engine::CoroutineRunner::RunningCount(), 1u);
    EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 1u);

    // Copied beforehand so that the text can still be read once the panel is destroyed.
    auto logLabel = panel->logLabel;
    engine::SceneManager::Objects().at(0)->Destroy();
    // Read without stepping a frame in between: the coroutine and its request have to be gone when
    // Destroy() returns.
    EXPECT_EQ(engine::CoroutineRunner::RunningCount(), 0u);
    EXPECT_EQ(engine::WebRequest::UnreleasedCount(), 0u) << "released at once";
    // The server notices the closed connection only after a while, so this is waited for, unlike
    // the two counters.
    EXPECT_TRUE(RunUntil([&] { return server.OpenConnections() == 0; })) << "the transfer was cancelled";
    StepFrames(3);
    EXPECT_EQ(logLabel->Text(), P::UploadStartedText) << "a disposed upload shows no result";
}

TEST_F(SettingsPanelUploadTest, ATestStartedWhileAnUploadWaitsReplacesTheLogAndTheResultFollowsIt) {
    auto barrier = std::make_shared<RequestBarrier>(2);
    auto& server = OpenWithGameServer(200);
    // Only the upload path waits at the barrier. The probe goes to the same server and has to be
    // answered, or the game test could not finish while the upload is pending.
    server.SetBehaviour(P::LogUploadPath, {.barrier = barrier});
    WriteFile(PreviousLog(), "previous run\n");

    Click(P::UploadLogButtonName);
    ASSERT_TRUE(RunUntil([&] { return server.RequestCount() == 1; }));
    Click(P::TestGameButtonName);
    ASSERT_TRUE(WaitForButtons());
    ASSERT_EQ(LogText().rfind(P::GameTestStartText, 0), 0u) << "the test replaced the log\n" << LogText();
    // Taken once the test is over and its log no longer grows, so the next change can only come
    // from the upload.
    std::string testLog = LogText();

    barrier->Arrive();
    ASSERT_TRUE(RunUntil([&] { return LogText() != testLog; }));
    // The result is appended to whatever the log holds by then. The upload's own start line is
    // gone, replaced when the test began.
    EXPECT_EQ(LogText(), testLog + P::UploadSucceededText);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
}
