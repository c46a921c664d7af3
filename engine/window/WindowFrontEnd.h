#pragma once

#include "engine/player/Window.h"
#include "engine/window/ImGuiGui.h"
#include "engine/window/UiTreeWindowView.h"
#include "engine/window/WorldRenderer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;
struct ImGuiContext;

namespace engine {

// The player in a window (SDL2, OpenGL 3.3 core): each frame it draws the world (WorldRenderer),
// then the immediate-mode GUI and the UI documents with Dear ImGui, in one ImGui frame per player
// frame (textures the GUI draws lie behind its controls, the documents' windows in front of the
// GUI's full-screen one). A frame is drawn and shown only when something on it may have changed:
// input or a window event, a new texture, other GUI or document output, or a change of the world;
// otherwise the window keeps showing the last one. It feeds the keyboard and mouse to Input (W/A/S/D and the
// arrows drive "Horizontal" and "Vertical", the mouse's motion "Mouse X" and "Mouse Y"), the window's size to
// Screen and a closed window to a quit. The cursor follows Cursor: locked is SDL's relative mouse mode.
// It is built into the window module (quenmark-window.so), whose entry point Open is.
class WindowFrontEnd final : public Window {
public:
    // Null with `error` set when no window can be opened (no display, no OpenGL 3.3).
    static std::unique_ptr<WindowFrontEnd> Open(int width, int height, std::string& error);
    ~WindowFrontEnd() override;

    void BeginFrame() override;
    void EndFrame() override;
    void RequestScreenshot(std::function<void(const Texture2D& frame)> done) override;
    int64_t DrawnFrames() const override { return m_drawnFrames; }
    gui::ImGuiGui& Gui() override { return m_gui; }
    const std::vector<DrawnUiElement>& DrawnUiElements() const override { return m_uiView.Drawn(); }

    const UiTreeWindowView& UiView() const { return m_uiView; }

private:
    struct UploadedTexture {
        std::weak_ptr<Texture2D> texture;
        uint64_t version = 0;
        uint32_t glTexture = 0;
    };

    WindowFrontEnd();
    void HandleEvent(const SDL_Event& event);
    void SetMovementKey(int keycode, bool held);
    void* TextureFor(const std::shared_ptr<Texture2D>& texture);
    void WriteScreenshots(int width, int height);

    SDL_Window* m_window = nullptr;
    void* m_glContext = nullptr;
    ImGuiContext* m_imgui = nullptr;
    bool m_imguiRenderer = false;
    std::unique_ptr<WorldRenderer> m_world;
    std::vector<std::function<void(const Texture2D&)>> m_screenshots;
    bool m_mustDraw = true; // input, a window event, an upload, a screenshot since the last drawn frame
    uint64_t m_shownFingerprint = 0;
    int64_t m_drawnFrames = 0;
    gui::ImGuiGui m_gui;
    UiTreeWindowView m_uiView;
    std::map<const Texture2D*, UploadedTexture> m_textures;

    float m_mouseDx = 0;
    float m_mouseDy = 0;
    bool m_mouseMovedLastFrame = false;
    bool m_releaseMouse[3] = {};
    bool m_left = false, m_right = false, m_up = false, m_down = false;
};

} // namespace engine
