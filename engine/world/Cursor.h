#pragma once

namespace engine {

enum class CursorLockMode { None = 0, Locked = 1, Confined = 2 };

// The mouse cursor: whether it is held in the game view and whether it shows. The window front
// end applies it; headless runs keep it for the game code and tests to read.
class Cursor {
public:
    static CursorLockMode LockState();
    static void SetLockState(CursorLockMode mode);
    static bool IsVisible();
    static void SetVisible(bool visible);
    // Free and visible.
    static void Reset();
};

} // namespace engine
