#pragma once

#include "engine/window/WindowFrontEnd.h"

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The window front end on the shared Xvfb display, wired into the frame as the player does it,
// with the input and the read-back that window tests use.
class TestWindow {
public:
    // Opens a window of that size and makes it the GUI's backend; false, saying why, when it cannot.
    bool Open(int width, int height, std::string& error);
    // Undoes Open. The scene is unloaded before the window goes, as its textures live there.
    void Close();

    engine::WindowFrontEnd* operator->() const { return m_window.get(); }

    static void Push(SDL_Event event);
    // A left click at a point: the mouse moves there, then its button goes down and up.
    static void PushClick(float x, float y);
    static void PushKey(SDL_Keycode key, bool down);
    static void PushText(const char* text);

    // The colour of a pixel of the next frame as it is shown; `step` runs that frame.
    SDL_Color Pixel(float x, float y, const std::function<void()>& step);

private:
    std::unique_ptr<engine::WindowFrontEnd> m_window;
    std::vector<int> m_observers;
};

} // namespace testing_support
