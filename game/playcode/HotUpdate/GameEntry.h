#pragma once

namespace HotUpdate {

// Where the play code takes over from the launcher.
class GameEntry {
public:
    static constexpr const char* RunningText = "Quenmark play code is running";
    // The launcher screen's status text, where the player sees that the game now runs.
    static constexpr const char* StatusLabelName = "status-label";

    static void Start();
};

} // namespace HotUpdate
