#pragma once

#include <cstdint>
#include <string>

class ServerSettingsPanel;
struct ServerEntry;

// The handlers of one row of the settings panel. They act on the entry at the row's position in
// the panel's working list as it is when the event arrives, and do nothing once that position is
// past the list's end, or while the panel's changes are locked.
class EntryRowBinding {
public:
    // Position of the row's entry when the row was built.
    int32_t index = 0;
    ServerSettingsPanel* owner = nullptr;

    void OnSchemeChanged(const std::string& text);
    void OnHostChanged(const std::string& text);
    // A decimal number from 0 to 65535, white space around it and a plus sign allowed; any other
    // text leaves the port as it is.
    void OnPortChanged(const std::string& text);
    // A decimal signed 32-bit number, white space around it and a sign allowed; any other text
    // leaves the priority as it is.
    void OnPriorityChanged(const std::string& text);
    void OnPreferredChanged(bool value);
    void OnForcedChanged(bool value);
    void OnGameServerChanged(bool value);
    void OnDeleteClicked();
    void OnUseClicked();

private:
    ServerEntry* Entry() const;
};
