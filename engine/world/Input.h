#pragma once

#include "engine/world/KeyCode.h"

#include <string>

namespace engine {

// The user's input as game code reads it during a frame. The front end (or a script) feeds it:
// key presses and releases take effect at the start of the next frame, axis values at once.
//
// Axes: "Horizontal" and "Vertical" (movement, from -1 to 1), "Mouse X" and "Mouse Y" (the mouse's
// motion in this frame), "Mouse ScrollWheel". A value stays until it is set again.
class Input {
public:
    // Throws std::invalid_argument for a name that is not one of the axes.
    static float GetAxis(const std::string& name);
    // Held in this frame.
    static bool GetKey(KeyCode key);
    // Went down (up) at the start of this frame.
    static bool GetKeyDown(KeyCode key);
    static bool GetKeyUp(KeyCode key);

    // For the front end and scripts. SetAxis keeps a movement axis within -1 to 1 and throws
    // std::invalid_argument for an unknown name.
    static void SetAxis(const std::string& name, float value);
    static bool IsAxis(const std::string& name);
    static std::string AxisNames();
    static void PressKey(KeyCode key);
    static void ReleaseKey(KeyCode key);

    // Applies the presses and releases since the last frame. A key changes at most once a frame,
    // so a press and its release before the same frame are seen over two frames: down, then up.
    static void BeginFrame();
    static void Reset();
};

} // namespace engine
