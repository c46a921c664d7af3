#include "ShareLib/ServerConfig.h"
#include "ShareLib/SharedConstants.h"
#include "engine/core/PlayerPrefs.h"
#include "tests/support/ChildProcess.h"
#include "tests/ShareLib/ServerConfigFixture.h"

#include <optional>

using engine::LogLevel;
using engine::PlayerPrefs;

namespace {

// The exact stored text of the four built-in servers, without spaces and in the stored field
// order. It serves both as the expected raw text and as the expected result of Describe, so a
// change to a built-in server, a field or the order of fields has to be made here too.
const std::string BuiltInJson =
    R"({"servers":[)"
    R"({"scheme":"http://","host":"res.quenmark.example","port":80,"isPreferred":false,"isForced":false,)"
    R"("isGameServer":false,"priority":100,"isDefaultCandidate":true},)"
    R"({"scheme":"http://","host":"res-cdn.quenmark.example","port":80,"isPreferred":true,"isForced":false,)"
    R"("isGameServer":false,"priority":50,"isDefaultCandidate":false},)"
    R"({"scheme":"http://","host":"game.quenmark.example","port":80,"isPreferred":false,"isForced":false,)"
    R"("isGameServer":true,"priority":200,"isDefaultCandidate":true},)"
    R"({"scheme":"http://","host":"game-cdn.quenmark.example","port":80,"isPreferred":true,"isForced":false,)"
    R"("isGameServer":true,"priority":50,"isDefaultCandidate":false}]})";

// Helpers that reach the store directly, past ServerConfig, so that the tests can plant values it
// would not write itself and see exactly what it wrote.
class ServerConfigTest : public ServerConfigFixture {
protected:

    // The marker text keeps a missing key apart from a stored empty text.
    static std::string Stored() { return PlayerPrefs::GetString(ServerConfig::ServerListKey, "<absent>"); }

    static void Store(const std::string& key, const std::string& text) {
        PlayerPrefs::SetString(key, text);
        PlayerPrefs::Save();
    }

    static void Store(const std::string& key, int32_t value) {
        PlayerPrefs::SetInt(key, value);
        PlayerPrefs::Save();
    }

    // Every field of every entry, as the stored form shows them.
    static std::string Describe(const std::shared_ptr<ServerEntryList>& servers) {
        ServerConfig::ServerListData data;
        data.servers = servers;
        return engine::JsonUtility::ToJson(data);
    }

    // Makes the reads that follow come from the file, not from values held in memory.
    void ReopenPrefs() {
        PlayerPrefs::Close();
        PlayerPrefs::Open(dataDir / PlayerPrefs::FileName);
    }
};

// Builds one entry in which a single argument sets all four flags. With true the entry is
// preferred, forced, a game server and a default candidate at once, so a flag lost on the way
// shows up.
std::shared_ptr<ServerEntry> Entry(std::string scheme, std::string host, uint16_t port, int32_t priority,
                                   bool flags) {
    auto entry = std::make_shared<ServerEntry>();
    entry->scheme = std::move(scheme);
    entry->host = std::move(host);
    entry->port = port;
    entry->priority = priority;
    entry->isPreferred = entry->isForced = entry->isGameServer = entry->isDefaultCandidate = flags;
    return entry;
}

} // namespace

// The second check compares the two getters with each other, so a new version number changes one
// literal here.
TEST_F(ServerConfigTest, TheVersionTextIsOneText) {
    EXPECT_EQ(SharedConstants::GetVersion(), "1.0.0");
    EXPECT_EQ(ServerConfig::GetVersion(), SharedConstants::GetVersion());
}

TEST_F(ServerConfigTest, TheFirstRunStoresCopiesOfTheBuiltInServers) {
    // No list is set and no key is stored, so this call does the whole first run: it copies the
    // built-in entries, makes them current and stores them.
    auto servers = ServerConfig::Servers();
    ASSERT_EQ(servers->size(), 4u);
    EXPECT_EQ(Describe(servers), BuiltInJson);
    // Compares pointers, not contents. With shared objects, an edit to the current list would also
    // change the built-in entries.
    for (size_t i = 0; i < servers->size(); ++i)
        EXPECT_NE((*servers)[i], ServerConfig::DefaultServers()[i]) << "entry " << i << " is the built-in object";
    EXPECT_EQ(servers, ServerConfig::Servers()) << "the list is loaded once";

    ReopenPrefs();
    EXPECT_EQ(Stored(), BuiltInJson);
    // The default of -1 tells a stored 0 from an absent key, so this shows that the first run
    // writes the flag.
    EXPECT_EQ(PlayerPrefs::GetInt(ServerConfig::ServersTestedKey, -1), 0);
    EXPECT_FALSE(ServerConfig::ServersTested());
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), -1);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), -1);
    EXPECT_TRUE(ServerConfig::AutoSelectServers());
    EXPECT_TRUE(log.MessagesAt(LogLevel::Warning).empty());
}

TEST_F(ServerConfigTest, AStoredListThatCannotBeReadGivesTheBuiltInServersInMemoryOnly) {
    const std::string texts[] = {
        "not json",
        "[]",
        R"({"servers":{}})",
        R"({"servers":[null]})",
        R"({"servers":[{"host":5}]})",
        R"({"servers":[{"port":70000}]})",
        R"({"servers":[{"port":-1}]})",
        R"({"servers":[{"priority":2147483648}]})",
        // Read whole, this would exhaust the stack where the port is described in the warning.
        R"({"servers":[{"port":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}",
    };
    for (auto& text : texts) {
        SCOPED_TRACE(text);
        Store(ServerConfig::ServerListKey, text);
        ServerConfig::SetServersTested(true);
        log.Clear();

        ServerConfig::LoadServers();
        auto warnings = log.MessagesAt(LogLevel::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(ServerConfig::ServerListReadWarningPrefix, 0), 0u) << warnings[0];
        EXPECT_GT(warnings[0].size(), std::string(ServerConfig::ServerListReadWarningPrefix).size())
            << "the warning says what was wrong";
        EXPECT_EQ(Describe(ServerConfig::Servers()), BuiltInJson);
        EXPECT_EQ(Stored(), text);
        EXPECT_FALSE(ServerConfig::ServersTested());

        ServerConfig::SetServersTested(true);
        ServerConfig::LoadServers();
        EXPECT_EQ(log.MessagesAt(LogLevel::Warning).size(), 1u) << "the same text is reported once";
        EXPECT_EQ(Describe(ServerConfig::Servers()), BuiltInJson) << "every load reads the store again";
        EXPECT_FALSE(ServerConfig::ServersTested());
        EXPECT_EQ(Stored(), text);
    }
}

TEST_F(ServerConfigTest, TheWarningNamesTheEntryAndTheFieldThatCannotBeRead) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"servers":[{"host":"a"},{"scheme":1}]})", "entry 2 of 'servers': 'scheme' is 1, not a text"},
        {R"({"servers":[{"port":70000}]})",
         "entry 1 of 'servers': 'port' is 70000, not a whole number from 0 to 65535"},
        {R"({"servers":[{},{},{"isForced":"yes"}]})",
         "entry 3 of 'servers': 'isForced' is \"yes\", not true or false"},
        {R"({"servers":[{},5]})", "entry 2 of 'servers' is 5, not an object"},
        {R"({"servers":[{},null]})", "entry 2 of 'servers' is null, not a server"},
        {R"({"servers":"all"})", "'servers' is \"all\", not a list"},
    };
    for (auto& [text, problem] : cases) {
        SCOPED_TRACE(text);
        Store(ServerConfig::ServerListKey, text);
        log.Clear();
        ServerConfig::LoadServers();
        auto warnings = log.MessagesAt(LogLevel::Warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].ends_with(problem)) << warnings[0];
        EXPECT_EQ(warnings[0].find("json.exception"), std::string::npos) << "in our words: " << warnings[0];
    }

    // Read once it is mended, the same mistake later is reported again.
    Store(ServerConfig::ServerListKey, R"({"servers":[]})");
    ServerConfig::LoadServers();
    Store(ServerConfig::ServerListKey, cases[0].first);
    log.Clear();
    ServerConfig::LoadServers();
    EXPECT_EQ(log.MessagesAt(LogLevel::Warning).size(), 1u);
}

// A list with no entries is a valid state, and a record without the servers field is read the same
// way. Neither brings the built-in servers back, unlike a servers field holding null.
TEST_F(ServerConfigTest, AStoredEmptyListStaysEmpty) {
    for (const std::string text : {R"({"servers":[]})", "{}"}) {
        SCOPED_TRACE(text);
        Store(ServerConfig::ServerListKey, text);
        ServerConfig::LoadServers();
        EXPECT_TRUE(ServerConfig::Servers()->empty());
        EXPECT_EQ(Stored(), text);
    }
    EXPECT_TRUE(log.MessagesAt(LogLevel::Warning).empty());
}

// A null list lies between the other cases: the built-in servers are used as after a failed read,
// but there is no warning and the tested flag keeps its 1.
TEST_F(ServerConfigTest, AStoredRecordWithoutAListGivesTheBuiltInServersAndWritesNothing) {
    for (const std::string text : {R"({"servers":null})", "null"}) {
        SCOPED_TRACE(text);
        Store(ServerConfig::ServerListKey, text);
        Store(ServerConfig::ServersTestedKey, 1);
        ServerConfig::LoadServers();
        EXPECT_EQ(Describe(ServerConfig::Servers()), BuiltInJson);
        EXPECT_EQ(Stored(), text);
        EXPECT_TRUE(ServerConfig::ServersTested());
    }
    EXPECT_TRUE(log.MessagesAt(LogLevel::Warning).empty());
}

// Uses values at the edges of their ranges: ports 0 and 65535, the largest and smallest 32-bit
// priorities, an empty scheme, an empty host and a host with a UTF-8 letter.
TEST_F(ServerConfigTest, EveryFieldComesBackAfterSaveAndLoad) {
    auto list = std::make_shared<ServerEntryList>();
    list->push_back(Entry("", "edge.test", 65535, -5, true));
    list->push_back(Entry("https://", "", 0, 2147483647, false));
    // The smallest priority is written as a subtraction because 2147483648 alone does not fit a
    // 32-bit int. In the host, the escape \xA9 ends before the t, which is no hex digit; a letter
    // from a to f there would be read as part of the escape.
    list->push_back(Entry("http://", "h\xC3\xA9te.test", 1000, -2147483647 - 1, false));
    (*list)[2]->isGameServer = true;
    ServerConfig::SaveServers(list);
    const std::string start = R"({"servers":[{"scheme":"","host":"edge.test","port":65535,"isPreferred":true,)"
                              R"("isForced":true,"isGameServer":true,"priority":-5,"isDefaultCandidate":true},)"
                              R"({"scheme":"https://",)";
    // Checks the raw text as well, since a field renamed in both writing and reading would still
    // survive the round trip below.
    EXPECT_EQ(Stored().substr(0, start.size()), start);

    // Without dropping the current list, Servers would hand back the same object and nothing would
    // be read from the store.
    ServerConfig::SetServers(nullptr);
    ReopenPrefs();
    auto loaded = ServerConfig::Servers();
    EXPECT_NE(loaded, list);
    EXPECT_EQ(Describe(loaded), Describe(list));
    EXPECT_EQ((*loaded)[0]->port, 65535);
    EXPECT_EQ((*loaded)[0]->priority, -5);
}

TEST_F(ServerConfigTest, ASavedListIsTheCurrentListAndIsStoredAgainOnlyBySaving) {
    // Both indexes lie far beyond the one-entry list saved next, so any clamping or clearing
    // during the save would show.
    ServerConfig::SetSavedResourceServerIndex(7);
    ServerConfig::SetSavedGameServerIndex(9);
    ServerConfig::SetServersTested(true);
    auto list = std::make_shared<ServerEntryList>();
    list->push_back(Entry("http://", "one.test", 80, 1, false));
    ServerConfig::SaveServers(list);
    EXPECT_EQ(ServerConfig::Servers(), list);
    std::string stored = Stored();

    (*list)[0]->host = "changed.test";
    list->push_back(Entry("http://", "two.test", 80, 1, false));
    // The caller and ServerConfig hold the same list object, so edits through either are seen at
    // once. The stored text keeps its old state until the next SaveServers.
    EXPECT_EQ((*ServerConfig::Servers())[0]->host, "changed.test");
    EXPECT_EQ(ServerConfig::Servers()->size(), 2u);
    EXPECT_EQ(Stored(), stored);

    ServerConfig::SaveServers(list);
    EXPECT_NE(Stored().find("changed.test"), std::string::npos);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 7) << "saving a shorter list leaves the stored choices";
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 9);
    EXPECT_TRUE(ServerConfig::ServersTested());
}

TEST_F(ServerConfigTest, ASetListIsCurrentWithoutBeingStoredAndNoListLoadsAgain) {
    auto list = std::make_shared<ServerEntryList>();
    list->push_back(Entry("http://", "set.test", 80, 1, false));
    ServerConfig::SetServers(list);
    EXPECT_EQ(ServerConfig::Servers(), list);
    EXPECT_EQ(Stored(), "<absent>");

    // A null list means that none is loaded, so the next Servers call loads again. Nothing was
    // stored by SetServers, so that load acts as a first run and writes the built-in servers.
    ServerConfig::SetServers(nullptr);
    EXPECT_EQ(Describe(ServerConfig::Servers()), BuiltInJson);
    EXPECT_EQ(Stored(), BuiltInJson);
}

// Only the number 1 reads as true, so 2 and -1 are false like 0. The two settings differ when the
// key is absent: auto select is then on, tested is off.
TEST_F(ServerConfigTest, StoredFlagsAreTrueOnlyWhenTheyHoldOne) {
    struct Case {
        const char* key;
        std::optional<int32_t> stored;
        bool expected;
    } const cases[] = {
        {ServerConfig::AutoSelectServersKey, std::nullopt, true},
        {ServerConfig::AutoSelectServersKey, 1, true},
        {ServerConfig::AutoSelectServersKey, 0, false},
        {ServerConfig::AutoSelectServersKey, 2, false},
        {ServerConfig::AutoSelectServersKey, -1, false},
        {ServerConfig::ServersTestedKey, std::nullopt, false},
        {ServerConfig::ServersTestedKey, 1, true},
        {ServerConfig::ServersTestedKey, 2, false},
    };
    for (auto& c : cases) {
        // Without this, a value from an earlier row would still be there in a row that expects an
        // absent key.
        PlayerPrefs::DeleteAll();
        if (c.stored)
            Store(c.key, *c.stored);
        // Wrapping the key in std::string compares the characters; two const char pointers would
        // compare addresses.
        bool read = std::string(c.key) == ServerConfig::AutoSelectServersKey ? ServerConfig::AutoSelectServers()
                                                                             : ServerConfig::ServersTested();
        EXPECT_EQ(read, c.expected) << c.key << " holding " << (c.stored ? std::to_string(*c.stored) : "nothing");
    }
}

// The index setters do no range check: 99 and -7 come back unchanged. Whether an index can be used
// is decided when a server is chosen.
TEST_F(ServerConfigTest, SettersStoreAtOnceAndWriteWhatTheyAreGiven) {
    ServerConfig::SetAutoSelectServers(false);
    ServerConfig::SetServersTested(true);
    ServerConfig::SetSavedResourceServerIndex(99);
    ServerConfig::SetSavedGameServerIndex(-7);
    ReopenPrefs();
    EXPECT_EQ(PlayerPrefs::GetInt(ServerConfig::AutoSelectServersKey, -1), 0);
    EXPECT_EQ(PlayerPrefs::GetInt(ServerConfig::ServersTestedKey, -1), 1);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 99);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), -7);
    ServerConfig::SetAutoSelectServers(true);
    ReopenPrefs();
    EXPECT_EQ(PlayerPrefs::GetInt(ServerConfig::AutoSelectServersKey, -1), 1);
}

TEST_F(ServerConfigTest, ACloneHasNewEntriesWithEveryField) {
    ServerEntryList source = {Entry("", "a.test", 65535, -5, true), Entry("https://", "b.test", 1, 3, false)};
    auto clone = ServerConfig::CloneServers(source);
    ASSERT_EQ(clone->size(), 2u);
    // Copying the vector copies the pointers, not the entries. That is enough here, as Describe
    // only reads the fields.
    EXPECT_EQ(Describe(clone), Describe(std::make_shared<ServerEntryList>(source)));
    (*clone)[0]->host = "changed.test";
    (*clone)[0]->priority = 1;
    // The clone's entry was changed just above, so unchanged values here prove that source and
    // clone share no entry.
    EXPECT_EQ(source[0]->host, "a.test");
    EXPECT_EQ(source[0]->priority, -5);
}

TEST_F(ServerConfigTest, AStoreThatRefusesAChangeRaisesItsErrorToTheCaller) {
    // Creates the file, so that there is something to make read-only. It holds no server list, so
    // the child still meets a first run.
    Store("unrelated", 1);
    PlayerPrefs::Close();
    std::filesystem::permissions(dataDir / PlayerPrefs::FileName, std::filesystem::perms::owner_read |
                                                                       std::filesystem::perms::others_read);
    // The folder loses its write permission too, because replacing a file by renaming a new one
    // over it depends on the folder, not on the file. Read and execute stay for others, so a child
    // under another user can still reach the file.
    std::filesystem::permissions(dataDir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    // Root writes whatever the permissions say, so a child that is not root does the work.
    std::string result = testing_support::ChildProcess::Run(
        [&] {
            PlayerPrefs::Open(dataDir / PlayerPrefs::FileName);
            // Memory changed in a child process is not seen by the parent, so the child gathers
            // its outcomes in one text and returns it for a single comparison.
            std::string seen;
            // Catches the store's own exception type alone, so any other error is not counted as a
            // refusal.
            auto attempt = [&](const char* what, const std::function<void()>& action) {
                try {
                    action();
                    seen += std::string(what) + ": done; ";
                } catch (const engine::PlayerPrefsException&) {
                    seen += std::string(what) + ": refused; ";
                }
            };
            // The error comes from storing the list, after the list was made current. That is why
            // the next Servers call gives the four built-in servers instead of trying again.
            attempt("first run", [] { ServerConfig::Servers(); });
            seen += "current " + std::to_string(ServerConfig::Servers()->size()) + "; ";
            auto list = std::make_shared<ServerEntryList>(ServerEntryList{Entry("http://", "a.test", 80, 1, false)});
            attempt("save", [&] { ServerConfig::SaveServers(list); });
            // The comparison prints as 1 when the refused save still made the given list current.
            // A caller that catches the error therefore goes on with the new list in memory.
            seen += "current is saved list " + std::to_string(ServerConfig::Servers() == list) + "; ";
            attempt("select", [] { ServerConfig::SelectServer(0); });
            attempt("auto select", [] { ServerConfig::SetAutoSelectServers(false); });
            return seen;
        },
        true);
    // Gives the owner write access to the folder again, without which the files in it could not be
    // removed.
    std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all);
    EXPECT_EQ(result, "first run: refused; current 4; save: refused; current is saved list 1; "
                      "select: refused; auto select: refused; ");
}
