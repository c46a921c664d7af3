#pragma once

#include "engine/player/ImGuiGui.h"
#include "engine/player/UiTreeWindowView.h"

#include <map>
#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;
struct ImGuiContext;

namespace engine {

class Texture2D;

// The player in a window (SDL2): it shows the immediate-mode GUI and the UI documents with Dear
// ImGui, in one ImGui frame per player frame (the documents' windows stand in front of the GUI's
// full-screen one), and feeds the keyboard and mouse to Input (W/A/S/D and the arrows drive "Horizontal" and
// "Vertical", the mouse's motion "Mouse X" and "Mouse Y"), the window's size to Screen and a closed window to
// a quit. The cursor follows Cursor: locked is SDL's relative mouse mode.
class WindowFrontEnd {
public:
    // Null with `error` set when no window can be opened (no display, no renderer).
    static std::unique_ptr<WindowFrontEnd> Open(int width, int height, std::string& error);
    ~WindowFrontEnd();

    // At the start of a frame: the events since the last one, the cursor state, the screen size.
    void BeginFrame();
    // At the end of a frame, after the GUI pass: draws the UI documents, then shows the frame.
    void EndFrame();

    gui::ImGuiGui& Gui() { return m_gui; }
    const UiTreeWindowView& UiView() const { return m_uiView; }
    SDL_Renderer* Renderer() const { return m_renderer; }

private:
    struct UploadedTexture {
        std::weak_ptr<Texture2D> texture;
        uint64_t version = 0;
        SDL_Texture* sdlTexture = nullptr;
    };

    WindowFrontEnd();
    void HandleEvent(const SDL_Event& event);
    void SetMovementKey(int keycode, bool held);
    void* TextureFor(const std::shared_ptr<Texture2D>& texture);
    void DrawGui();

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_fontTexture = nullptr;
    ImGuiContext* m_imgui = nullptr;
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
