#pragma once

#include "ShareLib/ServerEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The game's server list in two groups (resource servers, game servers), its stored form in the
// player preferences, the stored choice of each group, a forced choice held in memory, and the URLs
// of the chosen servers. Main thread only.
class ServerConfig {
public:
    // The stored form of the server list.
    struct ServerListData {
        std::shared_ptr<ServerEntryList> servers = std::make_shared<ServerEntryList>();
    };

    using Filter = std::function<bool(const ServerEntry&)>;

    static std::string GetVersion();

    // The current list object itself, loaded from the preferences on first use. Changes made to it
    // are stored by the next SaveServers.
    static std::shared_ptr<ServerEntryList> Servers();
    // Makes the list current without storing it; with no list, the next Servers() loads again.
    static void SetServers(std::shared_ptr<ServerEntryList> servers);
    // Reads the stored list and makes it current. First run stores the built-in servers; a stored
    // text that cannot be read gives the built-in servers in memory and a warning naming what is
    // wrong, once for the same text until a list is read or saved.
    static void LoadServers();
    // Makes the list object current and stores it. Throws engine::PlayerPrefsException when the
    // store refuses.
    static void SaveServers(std::shared_ptr<ServerEntryList> servers);
    // New entries with every field copied.
    static std::shared_ptr<ServerEntryList> CloneServers(const ServerEntryList& servers);
    // The built-in servers. Read only: copy with CloneServers before changing or storing them.
    static const ServerEntryList& DefaultServers();

    static bool IsResourceServer(const ServerEntry& entry);
    static bool IsGameServer(const ServerEntry& entry);

    // Stored settings: every getter reads the store, every setter saves it at once.
    static int32_t SavedResourceServerIndex();
    static void SetSavedResourceServerIndex(int32_t index);
    static int32_t SavedGameServerIndex();
    static void SetSavedGameServerIndex(int32_t index);
    static bool ServersTested();
    static void SetServersTested(bool tested);
    static bool AutoSelectServers();
    static void SetAutoSelectServers(bool enabled);

    // The forced choice: memory only, cleared at the start of every run.
    static bool ForceSelection();
    static void SetForceSelection(bool force);
    static int32_t ForcedIndex();
    static void SetForcedIndex(int32_t index);

    // scheme + host, then ':' and the port from port 1000 on.
    static std::string GetServerUrl(const ServerEntry& entry);
    // The chosen server's URL, or FallbackServerUrl when the group has none; each call logs the URL.
    static std::string GetResourceServerUrl();
    static std::string GetGameServerUrl();
    static std::string GetGameServerHost();

    // Stores the index as the choice of the group of the entry there; out of range does nothing.
    static void SelectServer(int32_t index);
    // Highest priority among the default candidates that pass the filter (lowest index on a tie), or -1.
    static int32_t PickDefaultServerIndex(const Filter& filter);
    // Like the default pick over every entry that passes the filter, preferred entries first.
    static int32_t PickPreferredServerIndex(const Filter& filter);
    // Forces the first entry marked isForced, for both groups.
    static void ApplyForcedServer();
    static void ClearForcedServer();

    static constexpr const char* ServerListKey = "Quenmark.ServerList";
    static constexpr const char* ResourceServerIndexKey = "Quenmark.ResourceServerIndex";
    static constexpr const char* GameServerIndexKey = "Quenmark.GameServerIndex";
    static constexpr const char* ServersTestedKey = "Quenmark.ServersTested";
    static constexpr const char* AutoSelectServersKey = "Quenmark.AutoSelectServers";

    static constexpr const char* DefaultResourceHost = "res.quenmark.example";
    static constexpr const char* PreferredResourceHost = "res-cdn.quenmark.example";
    static constexpr const char* DefaultGameHost = "game.quenmark.example";
    static constexpr const char* PreferredGameHost = "game-cdn.quenmark.example";
    static constexpr const char* FallbackServerUrl = "http://localhost";

    static constexpr const char* ServerListReadWarningPrefix =
        "The stored server list could not be read, so the built-in servers are used until the list is saved "
        "again: ";
    static constexpr const char* ResourceUrlLogPrefix = "Resource server URL: ";
    static constexpr const char* GameUrlLogPrefix = "Game server URL: ";

private:
    static std::shared_ptr<ServerEntry> ChooseServer(bool gameGroup);

    static bool s_forceSelection;
    static int32_t s_forcedIndex;
    static std::shared_ptr<ServerEntryList> s_servers;
    static std::string s_reportedUnreadableText;
};

QUENMARK_JSON_RECORD(ServerConfig::ServerListData, servers)
