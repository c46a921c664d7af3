#pragma once

#include "engine/player/DrawnUiElement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Texture2D;

namespace gui {
class GuiBackend;
}

// The window the player shows its frames in, as the player sees it. The front end behind it
// (SDL2, Dear ImGui, OpenGL) is a module of its own, loaded from beside the running executable when
// the first window opens, so a headless run never loads those libraries. The module uses the
// executable's engine, which exports its symbols for it.
class Window {
public:
    // The function the module exports under the name ModuleEntry: Open, once the module is loaded.
    using OpenFunction = Window* (*)(int width, int height, std::string& error);
    static constexpr const char* ModuleEntry = "QuenmarkOpenWindow";

    // Null with `error` set when no window can be opened (no window module, no display, no OpenGL 3.3).
    static std::unique_ptr<Window> Open(int width, int height, std::string& error);
    // The open window, or null (a headless run).
    static Window* Current();

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window();

    // At the start of a frame: the events since the last one, the cursor state, the screen size.
    virtual void BeginFrame() = 0;
    // At the end of a frame, after the GUI pass: draws the world, the GUI and the UI documents,
    // then shows the frame.
    virtual void EndFrame() = 0;

    // Hands the frame drawn at the end of this frame, as it is shown, to `done`.
    virtual void RequestScreenshot(std::function<void(const Texture2D& frame)> done) = 0;
    // How many frames were drawn and shown.
    virtual int64_t DrawnFrames() const = 0;

    // The immediate-mode GUI's back end that draws into the window.
    virtual gui::GuiBackend& Gui() = 0;
    // Every element of the UI documents the last frame drew, in the order it drew them.
    virtual const std::vector<DrawnUiElement>& DrawnUiElements() const = 0;

protected:
    Window();
};

} // namespace engine
