// The settings panel's rows: what they show, what an edit changes, and when the list is stored.

#include "tests/Launcher/SettingsPanelFixture.h"
#include "tests/support/TestHttpServer.h"

#include "engine/core/PlayerPrefs.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"

#include <cstdlib>

using P = ServerSettingsPanel;
using testing_support::RecordedRequest;
using testing_support::Response;
using testing_support::TestHttpServer;

namespace {

// Stands in either half of the selection label when the stored choice for that half does not name
// a fitting entry.
const std::string None = P::NoSelectionText;

// Two resource servers, then two game servers; none of them is ever contacted.
ServerEntryList FourServers() {
    // The arguments after the host are port, game flag, priority, preferred and forced. Tests
    // count on the order: positions 0 and 1 are resource servers, 2 and 3 game servers. Each call
    // makes new entries, so a second call gives an unedited list to compare with.
    return {SettingsPanelFixture::Entry("res-a.test", 80, false, 10),
            SettingsPanelFixture::Entry("res-b.test", 8080, false, -5, true),
            SettingsPanelFixture::Entry("game-a.test", 80, true, 20, false, true),
            SettingsPanelFixture::Entry("game-b.test", 65535, true, 0, true, true)};
}

class SettingsPanelEditTest : public SettingsPanelFixture {};

} // namespace

TEST_F(SettingsPanelEditTest, TheBuildShowsTheStoredListAndTheChoicesWithoutWritingAnything) {
    // Set before the panel opens, because the build reads the flag. False is used since the toggle
    // is on when nothing is stored, so an off toggle can come only from the stored value.
    ServerConfig::SetAutoSelectServers(false);
    OpenWith(FourServers(), 1, 3);
    // Taken after OpenWith, which itself writes the list, so a later difference would come from
    // the panel.
    std::string stored = StoredList();

    EXPECT_EQ(panel->versionLabel->Text(), "Version " + ServerConfig::GetVersion());
    ASSERT_EQ(RowCount(), 4u);
    EXPECT_EQ(Field(1, P::SchemeFieldName)->Value(), "http://");
    EXPECT_EQ(Field(1, P::HostFieldName)->Value(), "res-b.test");
    EXPECT_EQ(Field(1, P::PortFieldName)->Value(), "8080");
    EXPECT_EQ(Field(1, P::PriorityFieldName)->Value(), "-5");
    EXPECT_TRUE(RowToggle(1, P::PreferredToggleName)->Value());
    EXPECT_FALSE(RowToggle(1, P::ForcedToggleName)->Value());
    EXPECT_FALSE(RowToggle(1, P::GameServerToggleName)->Value());
    EXPECT_EQ(Field(3, P::PortFieldName)->Value(), "65535");
    EXPECT_TRUE(RowToggle(3, P::GameServerToggleName)->Value());
    EXPECT_TRUE(RowToggle(3, P::ForcedToggleName)->Value());

    // Each stored choice is a position in the one combined list: 1 is res-b.test and 3 is
    // game-b.test, not the third game server.
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(SelectionText(), Selection("res-b.test (preferred)", "game-b.test (preferred) (forced)"));
    EXPECT_FALSE(panel->autoSelectToggle->Value()) << "the toggle shows the stored flag";

    EXPECT_EQ(StoredList(), stored) << "building writes nothing back";
    // This compares pointers, not contents: the panel and ServerConfig hold two separate lists
    // here, although both describe the same servers.
    EXPECT_NE(panel->entries, ServerConfig::Servers()) << "the rows edit a copy until the first save";
    Type(0, P::HostFieldName, "edited.test");
    EXPECT_EQ((*ServerConfig::Servers())[0]->host, "res-a.test")
        << "before a save, edits reach nothing outside";
}

// Types each text into the port field of row 0 and looks at the entry afterwards. A refused text
// leaves the entry's port alone but stays in the field, so field and entry can differ until the
// rows are rebuilt.
TEST_F(SettingsPanelEditTest, APortTextIsTakenOnlyWhenItIsADecimalFrom0To65535) {
    OpenWith(FourServers());
    struct Case {
        const char* text;
        int expected; // -1: the port stays as it was
    };
    // Blanks around the number, a plus sign and leading zeros are accepted, so "00081" gives 81.
    // Both ends of the range, 0 and 65535, are in and 65536 is out. A minus sign is refused even
    // in "-0", whose value would fit, and so are hex, fractions and inner blanks.
    const Case cases[] = {
        {"65535", 65535},
        {"0", 0},
        {" 8080 ", 8080},
        {"\t1000\n", 1000},
        {"+443", 443},
        {"00081", 81},
        {"65536", -1},
        {"-1", -1},
        {"", -1},
        {"80a", -1},
        {"abc", -1},
        {"8 0", -1},
        {"0x50", -1},
        {"-0", -1},
        {"+", -1},
        {"++80", -1},
        {"   ", -1},
        {"1.5", -1},
        {"99999999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("port text '") + c.text + "'");
        (*panel->entries)[0]->port = 1234;
        // Resets the field without running its change handler, which leaves the Type call as the
        // one edit under test.
        Field(0, P::PortFieldName)->SetValueWithoutNotify("1234");
        Type(0, P::PortFieldName, c.text);
        // For "65536" expected is -1, so the port must still be 1234; for "+443" it must be 443.
        EXPECT_EQ((*panel->entries)[0]->port, c.expected < 0 ? 1234 : c.expected);
        EXPECT_EQ(Field(0, P::PortFieldName)->Value(), c.text) << "the field keeps what was typed";
    }
    // The last case was refused, so the entry holds 1234 while the field still shows the long row
    // of digits. The rebuild fills the field from the entry.
    panel->RebuildEntryRows();
    EXPECT_EQ(Field(0, P::PortFieldName)->Value(), "1234") << "a rebuild shows the entry's value again";
}

// Works like the port test, on row 2, but a priority may be negative and spans the whole signed
// 32-bit range.
TEST_F(SettingsPanelEditTest, APriorityTextIsTakenOnlyWhenItIsASigned32BitDecimal) {
    OpenWith(FourServers());
    struct Case {
        const char* text;
        int64_t expected; // 77: the priority stays as it was
    };
    // Both limits are accepted and the numbers one beyond them, 2147483648 and -2147483649, are
    // refused rather than wrapped or clamped. A sign must stand directly before the digits, so "-
    // 5" is refused while " -7 " gives -7.
    const Case cases[] = {
        {"-5", -5},
        {"+12", 12},
        {" -7 ", -7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"0", 0},
        {"2147483648", 77},
        {"-2147483649", 77},
        {"--5", 77},
        {"5-", 77},
        {"", 77},
        {"five", 77},
        {"- 5", 77},
    };
    for (const Case& c : cases) {
        // 77 is put back before each case and is not a value that an accepted case gives, so
        // finding it again means the text was refused.
        SCOPED_TRACE(std::string("priority text '") + c.text + "'");
        (*panel->entries)[2]->priority = 77;
        Field(2, P::PriorityFieldName)->SetValueWithoutNotify("77");
        Type(2, P::PriorityFieldName, c.text);
        EXPECT_EQ((*panel->entries)[2]->priority, c.expected);
    }
}

// Row 1 starts as preferred, not forced and a resource server, so each of the three toggles is set
// to the opposite of its first value and a handler that did nothing would show.
TEST_F(SettingsPanelEditTest, EachControlOfARowEditsItsOwnEntryOnly) {
    OpenWith(FourServers());
    Type(1, P::SchemeFieldName, "");
    Type(1, P::HostFieldName, " spaced.test ");
    RowToggle(1, P::PreferredToggleName)->SetValue(false);
    RowToggle(1, P::ForcedToggleName)->SetValue(true);
    RowToggle(1, P::GameServerToggleName)->SetValue(true);

    const ServerEntry& edited = *(*panel->entries)[1];
    EXPECT_EQ(edited.scheme, "") << "an empty scheme is accepted";
    EXPECT_EQ(edited.host, " spaced.test ") << "texts are taken as typed";
    EXPECT_FALSE(edited.isPreferred);
    EXPECT_TRUE(edited.isForced);
    EXPECT_TRUE(edited.isGameServer);
    // Compares the JSON text of the three other entries with that of newly made ones, which covers
    // every field that is stored without naming each.
    EXPECT_EQ(StoredForm({FourServers()[0], FourServers()[2], FourServers()[3]}),
              StoredForm({(*panel->entries)[0], (*panel->entries)[2], (*panel->entries)[3]}))
        << "the other entries are untouched";
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{}) << "an edit does not rebuild the rows";
}

TEST_F(SettingsPanelEditTest, AStoredChoiceThatDoesNotFitTheListShowsThePlaceholderAndNoHighlight) {
    // Four entries have positions 0 to 3, so 5 is past the end. The game choice 2 is valid and
    // must still show: the two choices are judged separately.
    OpenWith(FourServers(), 5, 2);
    EXPECT_EQ(SelectionText(), Selection(None, "game-a.test (forced)"));
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{2}) << "no resource row is highlighted for choice 5";

    // A game choice that points at a resource entry: that row is highlighted only on account of
    // the resource choice.
    ServerConfig::SetSavedResourceServerIndex(1);
    ServerConfig::SetSavedGameServerIndex(0);
    // Rows and label are refreshed by separate calls. Changing the stored choices alters neither
    // by itself.
    panel->RebuildEntryRows();
    panel->RefreshSelectionLabel();
    EXPECT_EQ(SelectionText(), Selection("res-b.test (preferred)", None));
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{1});

    // Now both choices point at position 0. The row is highlighted because it is a resource entry
    // and the resource choice fits; the game half of the label still shows the placeholder.
    ServerConfig::SetSavedResourceServerIndex(0);
    panel->RebuildEntryRows();
    panel->RefreshSelectionLabel();
    EXPECT_EQ(SelectionText(), Selection("res-a.test", None));
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{0});

    ServerConfig::SetSavedResourceServerIndex(-1);
    ServerConfig::SetSavedGameServerIndex(-1);
    panel->Show();
    EXPECT_EQ(SelectionText(), Selection(None, None)) << "showing the panel refreshes the label";
}

// Stored choices are bare positions, and deleting a row does not adjust them. With choices 0 and
// 2, removing res-a.test moves res-b.test to 0 and game-b.test to 2, so the same numbers now mean
// other servers.
TEST_F(SettingsPanelEditTest, DeletingTheFirstRowKeepsTheStoredChoicesSoTheHighlightFollowsPositions) {
    OpenWith(FourServers(), 0, 2);
    std::string stored = StoredList();
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{0, 2}));
    std::string label = SelectionText();

    // Deleting rebuilds the rows at once, which moves the highlight, but does not refresh the
    // label or store the list.
    RowButton(0, P::DeleteButtonName)->Click();

    ASSERT_EQ(RowCount(), 3u);
    EXPECT_EQ(Field(0, P::HostFieldName)->Value(), "res-b.test");
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{0, 2})) << "now res-b.test and game-b.test";
    EXPECT_EQ(SelectionText(), label) << "the label waits for the next refresh";
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2);
    EXPECT_EQ(StoredList(), stored) << "a deletion is not stored";

    panel->Show();
    EXPECT_EQ(SelectionText(), Selection("res-b.test (preferred)", "game-b.test (preferred) (forced)"));

    // A row built before the deletion acts on the position it had, and on nothing past the end.
    auto lastRowField = Field(2, P::HostFieldName);
    // The field taken above was built for position 2. Two more deletions leave one entry, so its
    // edit has no entry to act on and the remaining host must stay game-b.test. The shared pointer
    // keeps the field usable after its row is gone.
    RowButton(0, P::DeleteButtonName)->Click();
    RowButton(0, P::DeleteButtonName)->Click();
    ASSERT_EQ(panel->entries->size(), 1u);
    lastRowField->SetValue("stale.test");
    EXPECT_EQ((*panel->entries)[0]->host, "game-b.test");
}

// Follows one working list through an edit, an added row, closing and showing again. The stored
// text stays the same until the save button is clicked.
TEST_F(SettingsPanelEditTest, AnAddedEntrySurvivesHidingAndShowingAndIsStoredOnlyBySave) {
    OpenWith(FourServers(), 0, 2);
    std::string stored = StoredList();
    Type(0, P::HostFieldName, "edited.test");
    Click(P::AddButtonName);

    ASSERT_EQ(RowCount(), 5u);
    // The new entry is appended, so after four servers it is at position 4 and the existing
    // positions, and with them the stored choices, keep their meaning.
    const ServerEntry& added = *(*panel->entries)[4];
    EXPECT_EQ(added.scheme, SharedConstants::DefaultScheme);
    EXPECT_EQ(added.host, P::NewEntryHost);
    EXPECT_EQ(added.port, 80);
    EXPECT_TRUE(added.isGameServer);
    EXPECT_EQ(added.priority, 0);
    EXPECT_FALSE(added.isPreferred || added.isForced || added.isDefaultCandidate);
    EXPECT_EQ(Field(4, P::HostFieldName)->Value(), P::NewEntryHost);
    EXPECT_EQ(StoredList(), stored);

    // Closing switches the panel's display off and keeps its working list, which is why the
    // unsaved edit and the fifth row are there when it is shown again.
    Click(P::CloseButtonName);
    EXPECT_EQ(panel->FindPanelElement()->Display(), engine::ui::DisplayStyle::None);
    panel->Show();
    EXPECT_EQ(panel->FindPanelElement()->Display(), engine::ui::DisplayStyle::Flex);
    ASSERT_EQ(RowCount(), 5u) << "nothing reloads the working list";
    EXPECT_EQ(Field(0, P::HostFieldName)->Value(), "edited.test");
    EXPECT_EQ(StoredList(), stored);

    // Cleared so that the exact comparison below sees the message of this save and nothing logged
    // while opening.
    log.Clear();
    Click(P::SaveButtonName);
    EXPECT_EQ(StoredList(), StoredForm(*panel->entries));
    EXPECT_NE(StoredList().find(P::NewEntryHost), std::string::npos);
    EXPECT_EQ(log.MessagesAt(engine::LogLevel::Info), std::vector<std::string>{P::SavedLogText});
    // Saving the list does not touch either stored choice.
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2);
}

// The first save makes the panel and ServerConfig share one list object. From then on an edit is
// visible through Servers() without a save, while the stored text changes only with the next save.
TEST_F(SettingsPanelEditTest, AfterASaveEditsChangeTheCurrentListAtOnceAndTheStoredTextAtTheNextSave) {
    OpenWith(FourServers());
    Click(P::SaveButtonName);
    std::string stored = StoredList();
    // Pointer equality: the working list itself becomes the current list, not a copy of it.
    EXPECT_EQ(panel->entries, ServerConfig::Servers()) << "saving adopts the working list";

    Type(1, P::PortFieldName, "9000");
    Click(P::AddButtonName);
    // Read through ServerConfig rather than the panel, so the new port and the fifth entry show
    // that the list is shared.
    EXPECT_EQ((*ServerConfig::Servers())[1]->port, 9000);
    EXPECT_EQ(ServerConfig::Servers()->size(), 5u);
    EXPECT_EQ(StoredList(), stored);

    Click(P::SaveButtonName);
    EXPECT_NE(StoredList(), stored);
    EXPECT_EQ(StoredList(), StoredForm(*ServerConfig::Servers()));
}

TEST_F(SettingsPanelEditTest, TheUseButtonOfAGameRowStoresTheWholeListAndOnlyTheGameChoice) {
    OpenWith(FourServers(), 0, 2);
    // An edit in a row other than the used one, to show that the use button stores the working
    // list as a whole and not just its own row.
    Type(1, P::HostFieldName, "unsaved-edit.test");
    RowButton(3, P::UseButtonName)->Click();

    EXPECT_EQ(StoredList(), StoredForm(*panel->entries));
    EXPECT_NE(StoredList().find("unsaved-edit.test"), std::string::npos);
    // The kind of the used entry decides which choice is written. Row 3 is a game server, so the
    // game choice goes from 2 to 3 and the resource choice stays 0.
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 3);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 0);
    EXPECT_EQ(HighlightedRows(), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(SelectionText(), Selection("res-a.test", "game-b.test (preferred) (forced)"));

    // The same for a resource row: now the resource choice becomes 1 and the game choice keeps 3.
    // The label takes the host from the edited entry.
    RowButton(1, P::UseButtonName)->Click();
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 1);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 3);
    EXPECT_EQ(SelectionText(),
              Selection("unsaved-edit.test (preferred)", "game-b.test (preferred) (forced)"));
}

TEST_F(SettingsPanelEditTest, SelectEntryOutsideTheListDoesNothing) {
    OpenWith(FourServers(), 1, 2);
    std::string stored = StoredList();
    Type(0, P::HostFieldName, "unsaved.test");
    // One below the first position, one past the last of four, and far outside. Each must leave
    // the list, both choices and the current list as they were.
    for (int32_t index : {-1, 4, 100}) {
        SCOPED_TRACE("index " + std::to_string(index));
        panel->SelectEntry(index);
        EXPECT_EQ(StoredList(), stored);
        EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 1);
        EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2);
        // A save would make these two pointers equal, so their difference shows that none took
        // place.
        EXPECT_NE(panel->entries, ServerConfig::Servers());
    }
    // The last valid position, for contrast: the same call now stores the choice and, with it, the
    // edit that was waiting.
    panel->SelectEntry(3);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 3);
    EXPECT_NE(StoredList().find("unsaved.test"), std::string::npos);
}

TEST_F(SettingsPanelEditTest, TheToggleStoresTheAutomaticSelectionAtOnce) {
    OpenWith(FourServers());
    EXPECT_TRUE(panel->autoSelectToggle->Value()) << "on when nothing is stored";
    std::string stored = StoredList();
    panel->autoSelectToggle->SetValue(false);
    // The fallback -1 is neither 0 nor 1, so a missing key cannot pass for a stored "off".
    EXPECT_EQ(engine::PlayerPrefs::GetInt(ServerConfig::AutoSelectServersKey, -1), 0);
    panel->autoSelectToggle->SetValue(true);
    EXPECT_EQ(engine::PlayerPrefs::GetInt(ServerConfig::AutoSelectServersKey, -1), 1);
    EXPECT_EQ(StoredList(), stored) << "the list is not saved by the toggle";

    // What the toggle stores outlives the store being reopened.
    panel->autoSelectToggle->SetValue(false);
    // Closing and opening the same file again makes the next read come from what was written to
    // disk.
    engine::PlayerPrefs::Close();
    engine::PlayerPrefs::Open(dataDir / engine::PlayerPrefs::FileName);
    EXPECT_FALSE(ServerConfig::AutoSelectServers());
}

TEST_F(SettingsPanelEditTest, AnEmptyListHasNoRowsAndPlaceholdersOnly) {
    // Position 0 is already out of range in an empty list, so both stored choices are ignored.
    OpenWith({}, 0, 0);
    EXPECT_EQ(RowCount(), 0u);
    EXPECT_EQ(SelectionText(), Selection(None, None));
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{});
}

// The reset tests the built-in servers at once. Their names are not looked up: a proxy on loopback
// stands in for the network and answers for the built-in game server only.
class SettingsPanelResetTest : public SettingsPanelFixture {
protected:
    void SetUp() override {
        SettingsPanelFixture::SetUp();
        // A request sent through an HTTP proxy still names its target in the Host header, so one
        // handler can answer for all servers. Only the built-in game host's "/probe" gets 200;
        // anything else gets 502.
        proxy.SetHandler([](const RecordedRequest& request) {
            return request.HeaderValue("Host") == ServerConfig::DefaultGameHost && request.path == "/probe"
                       ? Response::Text(200, "ok")
                       : Response::Text(502, "not reachable from the test");
        });
        // The variables must be set before the first request is made. The second one keeps
        // requests to loopback addresses from going through the proxy.
        setenv("http_proxy", proxy.BaseUrl().c_str(), 1);
        setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    // Environment variables belong to the whole process, so without this, requests of later tests
    // would be sent to a proxy that no longer runs.
    void TearDown() override {
        unsetenv("http_proxy");
        unsetenv("no_proxy");
        SettingsPanelFixture::TearDown();
    }

    // A new fixture object is made for each test, so the request count starts at zero.
    TestHttpServer proxy;
};

TEST_F(SettingsPanelResetTest, ResetStoresTheBuiltInListClearsTheChoicesAndTestsAllServers) {
    OpenWith(FourServers(), 1, 3);
    // Set to true first, so that finding it false after the reset shows that the reset cleared it.
    ServerConfig::SetServersTested(true);
    Type(0, P::HostFieldName, "unsaved.test");

    Click(P::ResetButtonName);

    const ServerEntryList& builtIn = ServerConfig::DefaultServers();
    ASSERT_EQ(RowCount(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Field(i, P::HostFieldName)->Value(), builtIn[i]->host);
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{});
    EXPECT_EQ(SelectionText(), Selection(None, None));
    EXPECT_EQ(StoredList(), StoredForm(builtIn));
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), -1);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), -1);
    EXPECT_FALSE(ServerConfig::ServersTested());
    // The list object is shared with ServerConfig, but its entries are copies, so editing a row
    // cannot change the built-in defaults.
    EXPECT_EQ(panel->entries, ServerConfig::Servers());
    EXPECT_NE((*panel->entries)[0], builtIn[0]) << "the working list holds copies of the built-in entries";

    // The test of all servers has begun: buttons off, its start text, the resource probes sent.
    EXPECT_EQ(ButtonStates(), std::vector<bool>(9, false));
    // rfind with position 0 matches only at the beginning, so this checks that the log starts with
    // the text.
    EXPECT_EQ(LogText().rfind(P::AllTestStartText, 0), 0u) << LogText();
    EXPECT_NE(LogText().find("http://res.quenmark.example/probe"), std::string::npos) << LogText();

    // The controls come back on when the test of all servers has ended, so the results below are
    // not read too early.
    ASSERT_TRUE(RunUntil([&] { return ButtonStates() == std::vector<bool>(9, true); }));
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 2) << "the built-in game server answered";
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), -1);
    EXPECT_FALSE(ServerConfig::ServersTested()) << "no resource server answered";
    EXPECT_EQ(HighlightedRows(), std::vector<size_t>{2});
    EXPECT_EQ(SelectionText(), Selection(None, ServerConfig::DefaultGameHost));
    EXPECT_EQ(LogText().find(P::NoResourceServerText), std::string::npos);
    EXPECT_EQ(LogText().find(P::NoGameServerText), std::string::npos);
    // Four built-in servers and four requests in total, so the failed ones were not tried again.
    EXPECT_EQ(proxy.RequestCount(), 4u);
}
