/*
 * Maps key codes to names and back through one table, built on first use and shared by the three
 * public functions. KeyCodeName and ParseKeyCode search it from the front, and KeyCodeNames joins
 * the names in table order.
 */
#include "engine/world/KeyCode.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace engine {

namespace {

const std::vector<std::pair<KeyCode, std::string>>& Names() {
    // The lambda runs once, at the first call; later calls return the same list.
    static const auto names = [] {
        std::vector<std::pair<KeyCode, std::string>> list = {
            {KeyCode::Backspace, "Backspace"},
            {KeyCode::Tab, "Tab"},
            {KeyCode::Return, "Return"},
            {KeyCode::Escape, "Escape"},
            {KeyCode::Space, "Space"},
            {KeyCode::Delete, "Delete"},
            {KeyCode::UpArrow, "UpArrow"},
            {KeyCode::DownArrow, "DownArrow"},
            {KeyCode::RightArrow, "RightArrow"},
            {KeyCode::LeftArrow, "LeftArrow"},
            {KeyCode::RightShift, "RightShift"},
            {KeyCode::LeftShift, "LeftShift"},
            {KeyCode::RightControl, "RightControl"},
            {KeyCode::LeftControl, "LeftControl"},
            {KeyCode::RightAlt, "RightAlt"},
            {KeyCode::LeftAlt, "LeftAlt"},
        };
        // Relies on the enum giving the digit keys consecutive values: digit 3 becomes Alpha0 + 3,
        // named "Alpha3".
        for (int digit = 0; digit <= 9; ++digit)
            list.emplace_back(static_cast<KeyCode>(static_cast<int>(KeyCode::Alpha0) + digit),
                              "Alpha" + std::to_string(digit));
        // The letter keys must be consecutive too: 'C' becomes A + 2.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            list.emplace_back(static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (letter - 'A')),
                              std::string(1, letter));
        // Counts from 1 to match the key names, so n = 12 becomes F1 + 11, named "F12".
        for (int n = 1; n <= 12; ++n)
            list.emplace_back(static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + n - 1),
                              "F" + std::to_string(n));
        return list;
    }();
    return names;
}

std::string Lower(std::string text) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes outside ASCII.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string KeyCodeName(KeyCode key) {
    for (auto& [code, name] : Names())
        if (code == key)
            return name;
    return "";
}

// Lower-cases both sides, so "leftshift" finds LeftShift; spaces are not trimmed.
std::optional<KeyCode> ParseKeyCode(const std::string& name) {
    auto wanted = Lower(name);
    for (auto& [code, known] : Names())
        if (Lower(known) == wanted)
            return code;
    return std::nullopt;
}

std::string KeyCodeNames() {
    std::string text;
    for (auto& [code, name] : Names())
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace engine
