#pragma once

namespace HotUpdate {

// Where the play code takes over from the launcher.
class GameEntry {
public:
    // The host's hook, called once the play code runs when the host has registered it.
    static constexpr const char* HostHookTypeName = "Quenmark.PlayCodeHost, QuenmarkLauncher";
    static constexpr const char* HostHookMethodName = "OnPlayCodeStarted";

    static void Start();
};

} // namespace HotUpdate
