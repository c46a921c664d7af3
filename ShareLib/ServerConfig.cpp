#include "ShareLib/ServerConfig.h"

#include "ShareLib/SharedConstants.h"
#include "engine/core/Log.h"
#include "engine/core/PlayerPrefs.h"

#include <stdexcept>

using engine::PlayerPrefs;

bool ServerConfig::s_forceSelection = false;
int32_t ServerConfig::s_forcedIndex = -1;
std::shared_ptr<ServerEntryList> ServerConfig::s_servers;
std::string ServerConfig::s_reportedUnreadableText;

namespace {

// The built-in entries get port 80, which GetServerUrl leaves out of the URL.
std::shared_ptr<ServerEntry> MakeEntry(const char* host, bool isPreferred, bool isGameServer, int32_t priority,
                                       bool isDefaultCandidate) {
    auto entry = std::make_shared<ServerEntry>();
    entry->scheme = SharedConstants::DefaultScheme;
    entry->host = host;
    entry->port = 80;
    entry->isPreferred = isPreferred;
    entry->isGameServer = isGameServer;
    entry->priority = priority;
    entry->isDefaultCandidate = isDefaultCandidate;
    return entry;
}

// Saves after each change, so a setting does not wait for a later save to be stored.
void SaveInt(const char* key, int32_t value) {
    PlayerPrefs::SetInt(key, value);
    PlayerPrefs::Save();
}

bool InGroup(const ServerEntry& entry, bool gameGroup) { return entry.isGameServer == gameGroup; }

} // namespace

std::string ServerConfig::GetVersion() { return SharedConstants::GetVersion(); }

// ---- The list ----

const ServerEntryList& ServerConfig::DefaultServers() {
    // Built on first use, so it is ready whichever operation comes first.
    static const ServerEntryList s_defaultServers = {
        MakeEntry(DefaultResourceHost, false, false, 100, true),
        MakeEntry(PreferredResourceHost, true, false, 50, false),
        MakeEntry(DefaultGameHost, false, true, 200, true),
        MakeEntry(PreferredGameHost, true, true, 50, false),
    };
    return s_defaultServers;
}

std::shared_ptr<ServerEntryList> ServerConfig::Servers() {
    // A null list means not loaded yet, so passing null to SetServers makes the next call read the
    // preferences again.
    if (!s_servers)
        LoadServers();
    return s_servers;
}

void ServerConfig::SetServers(std::shared_ptr<ServerEntryList> servers) {
    s_servers = std::move(servers);
    s_reportedUnreadableText.clear();
}

void ServerConfig::LoadServers() {
    std::string text = PlayerPrefs::GetString(ServerListKey, "");
    if (text.empty()) {
        SaveServers(CloneServers(DefaultServers()));
        SetServersTested(false);
        return;
    }
    try {
        auto record = engine::JsonUtility::FromJson<std::shared_ptr<ServerListData>>(text);
        if (!record || !record->servers) {
            s_servers = CloneServers(DefaultServers());
            return;
        }
        for (size_t i = 0; i < record->servers->size(); ++i)
            if (!(*record->servers)[i])
                throw std::runtime_error("entry " + std::to_string(i + 1) +
                                         " of 'servers' is null, not a server");
        s_servers = record->servers;
        s_reportedUnreadableText.clear();
    } catch (const std::exception& error) {
        // The launcher and its settings panel both load the list: the same text is reported once.
        if (text != s_reportedUnreadableText)
            engine::Log::Warning(std::string(ServerListReadWarningPrefix) + error.what());
        s_reportedUnreadableText = text;
        s_servers = CloneServers(DefaultServers());
        SetServersTested(false);
    }
}

void ServerConfig::SaveServers(std::shared_ptr<ServerEntryList> servers) {
    s_servers = servers;
    s_reportedUnreadableText.clear();
    ServerListData data;
    data.servers = std::move(servers);
    PlayerPrefs::SetString(ServerListKey, engine::JsonUtility::ToJson(data));
    PlayerPrefs::Save();
}

std::shared_ptr<ServerEntryList> ServerConfig::CloneServers(const ServerEntryList& servers) {
    auto copy = std::make_shared<ServerEntryList>();
    copy->reserve(servers.size());
    // Copies the entries and not just the pointers; otherwise editing a loaded list would change
    // the shared defaults.
    for (auto& entry : servers)
        copy->push_back(std::make_shared<ServerEntry>(*entry));
    return copy;
}

bool ServerConfig::IsResourceServer(const ServerEntry& entry) { return !entry.isGameServer; }
bool ServerConfig::IsGameServer(const ServerEntry& entry) { return entry.isGameServer; }

// ---- Stored settings ----

int32_t ServerConfig::SavedResourceServerIndex() { return PlayerPrefs::GetInt(ResourceServerIndexKey, -1); }
// An index of -1 stands for no choice and is also what the getter returns when nothing is stored.
void ServerConfig::SetSavedResourceServerIndex(int32_t index) { SaveInt(ResourceServerIndexKey, index); }
int32_t ServerConfig::SavedGameServerIndex() { return PlayerPrefs::GetInt(GameServerIndexKey, -1); }
void ServerConfig::SetSavedGameServerIndex(int32_t index) { SaveInt(GameServerIndexKey, index); }
// With nothing stored, the servers count as untested while automatic selection below counts as on.
bool ServerConfig::ServersTested() { return PlayerPrefs::GetInt(ServersTestedKey, 0) == 1; }
void ServerConfig::SetServersTested(bool tested) { SaveInt(ServersTestedKey, tested ? 1 : 0); }
bool ServerConfig::AutoSelectServers() { return PlayerPrefs::GetInt(AutoSelectServersKey, 1) == 1; }
void ServerConfig::SetAutoSelectServers(bool enabled) { SaveInt(AutoSelectServersKey, enabled ? 1 : 0); }

// ---- The forced choice ----

bool ServerConfig::ForceSelection() { return s_forceSelection; }
void ServerConfig::SetForceSelection(bool force) { s_forceSelection = force; }
int32_t ServerConfig::ForcedIndex() { return s_forcedIndex; }
void ServerConfig::SetForcedIndex(int32_t index) { s_forcedIndex = index; }

void ServerConfig::ApplyForcedServer() {
    // The flag is set even when no entry is marked as forced. The index then stays -1 and
    // ChooseServer goes on to the stored choice.
    s_forceSelection = true;
    s_forcedIndex = -1;
    auto servers = Servers();
    for (size_t i = 0; i < servers->size(); ++i) {
        // The first marked entry wins; later ones are not looked at.
        if ((*servers)[i]->isForced) {
            s_forcedIndex = static_cast<int32_t>(i);
            return;
        }
    }
}

void ServerConfig::ClearForcedServer() {
    s_forceSelection = false;
    s_forcedIndex = -1;
}

// ---- Choice and URLs ----

std::string ServerConfig::GetServerUrl(const ServerEntry& entry) {
    std::string url = entry.scheme + entry.host;
    // Ports below 1000 are left out: 8080 is appended, while 80 and also 443 are not.
    if (entry.port >= 1000)
        url += SharedConstants::PortSeparator + std::to_string(entry.port);
    return url;
}

void ServerConfig::SelectServer(int32_t index) {
    auto servers = Servers();
    // An index outside the list is ignored and the earlier choice stays.
    if (index < 0 || static_cast<size_t>(index) >= servers->size())
        return;
    // The entry's own group decides which setting is written, so choosing a game server leaves the
    // resource choice alone.
    SaveInt((*servers)[index]->isGameServer ? GameServerIndexKey : ResourceServerIndexKey, index);
}

int32_t ServerConfig::PickDefaultServerIndex(const Filter& filter) {
    auto servers = Servers();
    int32_t best = -1;
    for (size_t i = 0; i < servers->size(); ++i) {
        auto& entry = *(*servers)[i];
        if (!entry.isDefaultCandidate || (filter && !filter(entry)))
            continue;
        // The strict comparison keeps the earlier entry on equal priority. With the default list
        // the resource filter gives index 0 and the game filter index 2; an empty filter accepts
        // both groups and gives 2, for its priority of 200.
        if (best < 0 || entry.priority > (*servers)[best]->priority)
            best = static_cast<int32_t>(i);
    }
    return best;
}

int32_t ServerConfig::PickPreferredServerIndex(const Filter& filter) {
    auto servers = Servers();
    int32_t bestPreferred = -1;
    int32_t bestOther = -1;
    for (size_t i = 0; i < servers->size(); ++i) {
        auto& entry = *(*servers)[i];
        if (filter && !filter(entry))
            continue;
        // Two contests run in one pass, and the reference picks the one this entry belongs to. A
        // preferred entry beats the others whatever its priority: among the default resource
        // servers, index 1 with priority 50 wins over index 0 with 100.
        int32_t& best = entry.isPreferred ? bestPreferred : bestOther;
        if (best < 0 || entry.priority > (*servers)[best]->priority)
            best = static_cast<int32_t>(i);
    }
    return bestPreferred >= 0 ? bestPreferred : bestOther;
}

// Forced choice, then the group's stored choice, then the default pick; none when all three fail.
std::shared_ptr<ServerEntry> ServerConfig::ChooseServer(bool gameGroup) {
    auto servers = Servers();
    auto inRange = [&](int32_t index) { return index >= 0 && static_cast<size_t>(index) < servers->size(); };
    // The forced entry is not checked against gameGroup, so it serves both groups while it is in
    // force.
    if (s_forceSelection && inRange(s_forcedIndex))
        return (*servers)[s_forcedIndex];
    int32_t stored = gameGroup ? SavedGameServerIndex() : SavedResourceServerIndex();
    // The group is checked again because the list may have changed since the index was stored; an
    // index that now names an entry of the other group is passed over.
    if (inRange(stored) && InGroup(*(*servers)[stored], gameGroup))
        return (*servers)[stored];
    int32_t picked = PickDefaultServerIndex(gameGroup ? IsGameServer : IsResourceServer);
    if (picked >= 0)
        return (*servers)[picked];
    return nullptr;
}

std::string ServerConfig::GetResourceServerUrl() {
    // The choice is made anew on each call, so a changed setting takes effect with the next
    // request.
    auto entry = ChooseServer(false);
    std::string url = entry ? GetServerUrl(*entry) : FallbackServerUrl;
    engine::Log::Info(ResourceUrlLogPrefix + url);
    return url;
}

std::string ServerConfig::GetGameServerUrl() {
    auto entry = ChooseServer(true);
    std::string url = entry ? GetServerUrl(*entry) : FallbackServerUrl;
    engine::Log::Info(GameUrlLogPrefix + url);
    return url;
}

std::string ServerConfig::GetGameServerHost() {
    auto entry = ChooseServer(true);
    // Gives the host alone, without scheme or port, and logs nothing, unlike the URL getters.
    return entry ? entry->host : DefaultResourceHost;
}
