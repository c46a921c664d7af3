/*
 * Checks how ServerConfig turns a list of entries into one resource server and one game server.
 * Most tests save a small list with UseList, set stored or forced indexes, and read the result
 * through the URL and host getters or the two pick functions. A choice is an index into the full
 * list, decided in the order forced index, stored index, default pick, with fixed fallbacks when
 * nothing fits. The current list, the forced choice and the stored keys are shared static state,
 * so the tests lean on the fixture's reset, and the test that loops over stored choices deletes
 * their keys itself.
 */
#include "ShareLib/ServerConfig.h"
#include "engine/core/PlayerPrefs.h"
#include "tests/ShareLib/ServerConfigFixture.h"

#include <optional>
#include <vector>

using engine::LogLevel;
using engine::PlayerPrefs;

namespace {

// Adds a short way of writing entry lists to the fixture, which resets the current list and the
// forced choice around the test body.
class ServerChoiceTest : public ServerConfigFixture {
protected:
    // The flags at the end default to false, so {"a.res", false, 10, true} is a resource entry of
    // priority 10 that is a default candidate. The fifth value marks a preferred entry and the
    // sixth a forced one.
    struct Spec {
        const char* host;
        bool isGameServer;
        int32_t priority;
        bool isDefaultCandidate = false;
        bool isPreferred = false;
        bool isForced = false;
    };

    // Saves a list of entries named by host, each with the scheme http:// and port 80.
    static std::shared_ptr<ServerEntryList> UseList(const std::vector<Spec>& specs) {
        auto list = std::make_shared<ServerEntryList>();
        for (auto& spec : specs) {
            auto entry = std::make_shared<ServerEntry>();
            entry->scheme = "http://";
            entry->host = spec.host;
            entry->port = 80;
            entry->isGameServer = spec.isGameServer;
            entry->priority = spec.priority;
            entry->isDefaultCandidate = spec.isDefaultCandidate;
            entry->isPreferred = spec.isPreferred;
            entry->isForced = spec.isForced;
            list->push_back(entry);
        }
        // Saving also makes this list the current one, so the getters use it without a load. A
        // second UseList in the same test replaces it.
        ServerConfig::SaveServers(list);
        return list;
    }
};

} // namespace

TEST_F(ServerChoiceTest, AServerUrlIsSchemeHostAndAPortFromOneThousandOn) {
    struct Case {
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* expected;
    } const cases[] = {
        {"http://", "cdn.test", 0, "http://cdn.test"},
        {"http://", "cdn.test", 80, "http://cdn.test"},
        {"http://", "cdn.test", 999, "http://cdn.test"},
        {"http://", "cdn.test", 1000, "http://cdn.test:1000"},
        {"http://", "cdn.test", 65535, "http://cdn.test:65535"},
        {"", "cdn.test", 8080, "cdn.test:8080"},
        {"https://", "", 1000, "https://:1000"},
        {"", "", 0, ""},
    };
    for (auto& c : cases) {
        ServerEntry entry;
        entry.scheme = c.scheme;
        entry.host = c.host;
        entry.port = c.port;
        EXPECT_EQ(ServerConfig::GetServerUrl(entry), c.expected) << c.scheme << c.host << " port " << c.port;
    }
}

TEST_F(ServerChoiceTest, TheBuiltInServersGiveTheirDefaultEntriesAndEveryCallIsLogged) {
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), "http://res.quenmark.example");
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), "http://res.quenmark.example");
    EXPECT_EQ(ServerConfig::GetGameServerUrl(), "http://game.quenmark.example");
    EXPECT_EQ(ServerConfig::GetGameServerHost(), "game.quenmark.example");
    // The two resource calls leave two equal lines, so a repeated answer is logged again.
    // GetGameServerHost adds none, which is why four calls give three lines.
    EXPECT_EQ(log.MessagesAt(LogLevel::Info),
              (std::vector<std::string>{"Resource server URL: http://res.quenmark.example",
                                        "Resource server URL: http://res.quenmark.example",
                                        "Game server URL: http://game.quenmark.example"}));
    EXPECT_FALSE(PlayerPrefs::HasKey(ServerConfig::ResourceServerIndexKey)) << "the default pick is not stored";
    EXPECT_FALSE(PlayerPrefs::HasKey(ServerConfig::GameServerIndexKey));

    // The candidates are entry 0 with priority 100 and entry 2 with priority 200. An empty filter
    // lets both groups through, so 2 wins there.
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex(ServerConfig::IsResourceServer), 0);
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex(ServerConfig::IsGameServer), 2);
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex({}), 2);
    // The preferred entries are 1 and 3, both with priority 50. Without a filter they tie, and the
    // lower index 1 stays.
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex(ServerConfig::IsResourceServer), 1);
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex(ServerConfig::IsGameServer), 3);
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex({}), 1);
}

// Entries 0 to 3 are the candidates. By default b.res (20) beats a.res (10), while e.res (30) is
// no candidate; c.game and d.game tie at 5, so the lower index wins. A stored index counts if it
// is in range and its entry belongs to the group asked for, candidate or not. A forced index skips
// the group check as well.
TEST_F(ServerChoiceTest, TheForcedChoiceThenTheStoredChoiceThenTheDefaultPickDecide) {
    // index:          0            1            2             3             4            5
    UseList({{"a.res", false, 10, true},
             {"b.res", false, 20, true},
             {"c.game", true, 5, true},
             {"d.game", true, 5, true},
             {"e.res", false, 30, false, false, true},
             {"f.game", true, 50, false, true}});
    struct Case {
        const char* what;
        bool force;
        int32_t forcedIndex;
        std::optional<int32_t> storedResource;
        std::optional<int32_t> storedGame;
        const char* resourceHost;
        const char* gameHost;
    } const cases[] = {
        {"nothing stored: highest priority, lowest index on a tie", false, -1, {}, {}, "b.res", "c.game"},
        {"stored choices", false, -1, 0, 3, "a.res", "d.game"},
        {"stored choices of the other group are ignored", false, -1, 2, 0, "b.res", "c.game"},
        {"stored choices out of range are ignored", false, -1, 6, -5, "b.res", "c.game"},
        {"a non-candidate stored choice counts", false, -1, 4, 5, "e.res", "f.game"},
        {"a forced game entry serves both groups", true, 5, 0, 3, "f.game", "f.game"},
        {"a forced resource entry serves both groups", true, 0, {}, {}, "a.res", "a.res"},
        {"forcing without an index", true, -1, 0, 3, "a.res", "d.game"},
        {"forcing past the end", true, 6, 0, 3, "a.res", "d.game"},
        {"an index without forcing", false, 5, {}, {}, "b.res", "c.game"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An index left from the preceding row would count as a stored choice. The force flag and
        // the forced index need no such clearing, because each row sets both.
        PlayerPrefs::DeleteKey(ServerConfig::ResourceServerIndexKey);
        PlayerPrefs::DeleteKey(ServerConfig::GameServerIndexKey);
        if (c.storedResource)
            ServerConfig::SetSavedResourceServerIndex(*c.storedResource);
        if (c.storedGame)
            ServerConfig::SetSavedGameServerIndex(*c.storedGame);
        ServerConfig::SetForceSelection(c.force);
        ServerConfig::SetForcedIndex(c.forcedIndex);

        EXPECT_EQ(ServerConfig::GetResourceServerUrl(), std::string("http://") + c.resourceHost);
        EXPECT_EQ(ServerConfig::GetGameServerUrl(), std::string("http://") + c.gameHost);
        EXPECT_EQ(ServerConfig::GetGameServerHost(), c.gameHost);
        // Reading a choice does not repair it: an ignored index such as 6 or -5 stays stored, and
        // an absent key still reads as -1.
        EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), c.storedResource.value_or(-1)) << "left unchanged";
        EXPECT_EQ(ServerConfig::SavedGameServerIndex(), c.storedGame.value_or(-1));
    }
}

TEST_F(ServerChoiceTest, TheDefaultPickAsksTheFilterOnlyAboutCandidates) {
    UseList({{"low", false, 1, true}, {"skip", false, 99, false}, {"high", true, 5, true}, {"tie", false, 5, true}});
    std::vector<std::string> asked;
    // Passes everything and records the hosts, which shows both who was asked and in what order.
    auto everything = [&](const ServerEntry& entry) {
        asked.push_back(entry.host);
        return true;
    };
    // The pick walks the list in order: low (1) is replaced by high (5), and tie (5) changes
    // nothing because an equal priority does not replace the earlier entry.
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex(everything), 2) << "a later, higher priority wins";
    EXPECT_EQ(asked, (std::vector<std::string>{"low", "high", "tie"}));
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex(ServerConfig::IsResourceServer), 3);
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex([](const ServerEntry&) { return false; }), -1);
}

// Preference comes before priority: preferred-mid (5) beats preferred-low (1), and plain-high with
// 90 does not compete. The others count only when no preferred entry passes the filter. The
// candidate flag plays no part here, since game-plain lacks it and is still picked.
TEST_F(ServerChoiceTest, ThePreferredPickTakesPreferredEntriesFirst) {
    UseList({{"plain-high", false, 90, true},
             {"preferred-low", false, 1, false, true},
             {"preferred-mid", false, 5, false, true},
             {"game-plain", true, 50},
             {"game-plain-tie", true, 50}});
    std::vector<std::string> asked;
    auto resources = [&](const ServerEntry& entry) {
        asked.push_back(entry.host);
        return ServerConfig::IsResourceServer(entry);
    };
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex(resources), 2);
    EXPECT_EQ(asked.size(), 5u) << "every entry is asked";
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex(ServerConfig::IsGameServer), 3)
        << "without a preferred entry, the best other one";
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex([](const ServerEntry&) { return false; }), -1);
}

TEST_F(ServerChoiceTest, SelectServerStoresTheIndexAsItsEntrysGroupChoice) {
    UseList({{"a.res", false, 1}, {"b.game", true, 1}, {"c.res", false, 1}});
    ServerConfig::SetForceSelection(true);
    ServerConfig::SetForcedIndex(0);

    // Both indexes lie just outside the three entries and are dropped without creating a key.
    ServerConfig::SelectServer(-1);
    ServerConfig::SelectServer(3);
    EXPECT_FALSE(PlayerPrefs::HasKey(ServerConfig::ResourceServerIndexKey));
    EXPECT_FALSE(PlayerPrefs::HasKey(ServerConfig::GameServerIndexKey));

    // Entry 1 is a game server, so its index goes to the game key alone. Selecting entry 2 then
    // fills the resource key and leaves the game one at 1.
    ServerConfig::SelectServer(1);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
    EXPECT_FALSE(PlayerPrefs::HasKey(ServerConfig::ResourceServerIndexKey));
    ServerConfig::SelectServer(2);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 2);
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
    EXPECT_TRUE(ServerConfig::ForceSelection()) << "the forced choice is not touched";
    EXPECT_EQ(ServerConfig::ForcedIndex(), 0);

    PlayerPrefs::Close();
    PlayerPrefs::Open(dataDir / PlayerPrefs::FileName);
    EXPECT_EQ(ServerConfig::SavedResourceServerIndex(), 2) << "stored at once";
    EXPECT_EQ(ServerConfig::SavedGameServerIndex(), 1);
}

// List order decides between several marked entries, so 1 wins over 2. It is a game entry, yet it
// then serves the resource URL too.
TEST_F(ServerChoiceTest, ApplyForcedServerForcesTheFirstMarkedEntry) {
    UseList({{"a.res", false, 1, true},
             {"b.game", true, 1, false, false, true},
             {"c.res", false, 1, false, false, true}});
    ServerConfig::ApplyForcedServer();
    EXPECT_TRUE(ServerConfig::ForceSelection());
    EXPECT_EQ(ServerConfig::ForcedIndex(), 1);
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), "http://b.game");

    ServerConfig::ClearForcedServer();
    EXPECT_FALSE(ServerConfig::ForceSelection());
    EXPECT_EQ(ServerConfig::ForcedIndex(), -1);
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), "http://a.res");

    UseList({{"a.res", false, 1, true}});
    // The old index 0 must not survive: with no marked entry it becomes -1 while the force flag
    // still goes on. An index of -1 forces nothing, so the stored choice or the default pick
    // decides.
    ServerConfig::SetForcedIndex(0);
    ServerConfig::ApplyForcedServer();
    EXPECT_TRUE(ServerConfig::ForceSelection());
    EXPECT_EQ(ServerConfig::ForcedIndex(), -1) << "no entry is marked";
}

// Both URL getters share one fallback, the host getter gives DefaultResourceHost even for the game
// server, and the picks report -1. The fallback is logged like a normal URL.
TEST_F(ServerChoiceTest, AnEmptyListGivesTheFallbacks) {
    UseList({});
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), ServerConfig::FallbackServerUrl);
    EXPECT_EQ(ServerConfig::GetGameServerUrl(), ServerConfig::FallbackServerUrl);
    EXPECT_EQ(ServerConfig::GetGameServerHost(), ServerConfig::DefaultResourceHost);
    EXPECT_EQ(ServerConfig::PickDefaultServerIndex({}), -1);
    EXPECT_EQ(ServerConfig::PickPreferredServerIndex({}), -1);
    EXPECT_EQ(log.MessagesAt(LogLevel::Info),
              (std::vector<std::string>{std::string("Resource server URL: ") + ServerConfig::FallbackServerUrl,
                                        std::string("Game server URL: ") + ServerConfig::FallbackServerUrl}));
}

// The groups fall back separately. The game entry is no default candidate, and with nothing stored
// or forced there is no other way for it to be chosen.
TEST_F(ServerChoiceTest, AGroupWithoutAnyUsableEntryGivesTheFallbacks) {
    UseList({{"only.res", false, 1, true}, {"game-not-candidate", true, 1}});
    EXPECT_EQ(ServerConfig::GetResourceServerUrl(), "http://only.res");
    EXPECT_EQ(ServerConfig::GetGameServerUrl(), ServerConfig::FallbackServerUrl);
    EXPECT_EQ(ServerConfig::GetGameServerHost(), ServerConfig::DefaultResourceHost);
}
