/*
 * Turns queued key events into per-frame key state and holds the axis values. PressKey and
 * ReleaseKey only append to a queue; BeginFrame works it off into the held, down and up sets that
 * the GetKey methods read, so apart from Reset the key state stays the same between two calls of
 * BeginFrame. Axis values bypass the queue and are written straight into the axis table.
 */
#include "engine/world/Input.h"

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <vector>

namespace engine {

namespace {

struct Axis {
    const char* name;
    bool bounded; // movement axes stay within -1 to 1
    float value = 0;
};

std::vector<Axis> DefaultAxes() {
    return {{"Horizontal", true},
            {"Vertical", true},
            {"Mouse X", false},
            {"Mouse Y", false},
            {"Mouse ScrollWheel", false}};
}

struct KeyEvent {
    KeyCode key;
    bool pressed;
};

std::vector<Axis> s_axes = DefaultAxes();
std::set<KeyCode> s_held;
std::set<KeyCode> s_down;
std::set<KeyCode> s_up;
std::deque<KeyEvent> s_events;

// Returns a reference into s_axes, so SetAxis can write through it. The match is exact: case and
// the space in "Mouse X" count.
Axis& FindAxis(const std::string& name) {
    for (auto& axis : s_axes)
        if (name == axis.name)
            return axis;
    throw std::invalid_argument("Input axis '" + name + "' is not set up; the axes are " +
                                Input::AxisNames() + ".");
}

} // namespace

float Input::GetAxis(const std::string& name) {
    return FindAxis(name).value;
}

bool Input::GetKey(KeyCode key) {
    return s_held.contains(key);
}
bool Input::GetKeyDown(KeyCode key) {
    return s_down.contains(key);
}
bool Input::GetKeyUp(KeyCode key) {
    return s_up.contains(key);
}

void Input::SetAxis(const std::string& name, float value) {
    auto& axis = FindAxis(name);
    axis.value = axis.bounded ? std::clamp(value, -1.0f, 1.0f) : value;
}

bool Input::IsAxis(const std::string& name) {
    return std::any_of(s_axes.begin(), s_axes.end(), [&](const Axis& axis) { return name == axis.name; });
}

std::string Input::AxisNames() {
    std::string names;
    for (auto& axis : s_axes)
        names += (names.empty() ? "\"" : ", \"") + std::string(axis.name) + "\"";
    return names;
}

void Input::PressKey(KeyCode key) {
    s_events.push_back({key, true});
}
void Input::ReleaseKey(KeyCode key) {
    s_events.push_back({key, false});
}

void Input::BeginFrame() {
    s_down.clear();
    s_up.clear();
    // A key that changed in this frame keeps its later events, in order, for the next frames.
    std::set<KeyCode> changed;
    // Press, release and press of one free key queued together spread over three frames: this one
    // takes the first press, the next the release, the one after it the second press.
    std::deque<KeyEvent> later;
    for (auto& event : s_events) {
        // Tested before the comparison with s_held, since a deferred event has to be judged
        // against the held state of the frame that applies it.
        if (changed.contains(event.key)) {
            later.push_back(event);
            continue;
        }
        if (event.pressed == s_held.contains(event.key))
            continue; // a press of a held key, a release of a free one
        changed.insert(event.key);
        if (event.pressed) {
            s_held.insert(event.key);
            s_down.insert(event.key);
        } else {
            s_held.erase(event.key);
            s_up.insert(event.key);
        }
    }
    s_events = std::move(later);
}

void Input::Reset() {
    s_axes = DefaultAxes();
    s_held.clear();
    s_down.clear();
    s_up.clear();
    s_events.clear();
}

} // namespace engine
