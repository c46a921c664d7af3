/*
 * Keeps the cursor's lock mode and visibility in two file-level variables that the static
 * accessors read and write; nothing here touches the system cursor itself.
 */
#include "engine/world/Cursor.h"

namespace engine {

namespace {
CursorLockMode s_lockState = CursorLockMode::None;
bool s_visible = true;
} // namespace

CursorLockMode Cursor::LockState() {
    return s_lockState;
}
void Cursor::SetLockState(CursorLockMode mode) {
    s_lockState = mode;
}
bool Cursor::IsVisible() {
    return s_visible;
}
void Cursor::SetVisible(bool visible) {
    s_visible = visible;
}

void Cursor::Reset() {
    s_lockState = CursorLockMode::None;
    s_visible = true;
}

} // namespace engine
