/*
 * Runs the player's window on SDL2 and Dear ImGui. Open sets up video, window, renderer, ImGui
 * context and font texture, each needing the ones before it, and the destructor takes down
 * whatever was made. BeginFrame turns the waiting SDL events into ImGui and Input state and starts
 * an ImGui frame; EndFrame adds the UI documents, renders that frame and presents it, so the two
 * have to be called in pairs. Textures are uploaded when TextureFor is first asked for them and
 * dropped after a frame in which their last owner let go.
 */
#include "engine/player/WindowFrontEnd.h"

#include "engine/core/Application.h"
#include "engine/core/Time.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"
#include "engine/world/Screen.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <optional>

namespace engine {

namespace {

// Mouse motion in pixels to axis units, as the game's engine scales it by default.
constexpr float MouseSensitivity = 0.1f;

// Gives nullopt for a key outside these groups, and HandleEvent then does not report it to Input.
std::optional<KeyCode> ToKeyCode(SDL_Keycode key) {
    // Letters, digits and the control characters share their codes with the engine's.
    if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9) || key == SDLK_SPACE ||
        key == SDLK_RETURN || key == SDLK_ESCAPE || key == SDLK_TAB || key == SDLK_BACKSPACE ||
        key == SDLK_DELETE)
        return static_cast<KeyCode>(key);
    // The function keys are consecutive in SDL, so the distance from F1 carries over: SDLK_F3 is 2
    // above SDLK_F1 and gives KeyCode::F1 + 2.
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (key - SDLK_F1));
    switch (key) {
    case SDLK_UP:
        return KeyCode::UpArrow;
    case SDLK_DOWN:
        return KeyCode::DownArrow;
    case SDLK_LEFT:
        return KeyCode::LeftArrow;
    case SDLK_RIGHT:
        return KeyCode::RightArrow;
    case SDLK_LSHIFT:
        return KeyCode::LeftShift;
    case SDLK_RSHIFT:
        return KeyCode::RightShift;
    case SDLK_LCTRL:
        return KeyCode::LeftControl;
    case SDLK_RCTRL:
        return KeyCode::RightControl;
    case SDLK_LALT:
        return KeyCode::LeftAlt;
    case SDLK_RALT:
        return KeyCode::RightAlt;
    default:
        return std::nullopt;
    }
}

// SDL returns a copy that the caller must free, while ImGui only reads the pointer it gets. The
// copy is therefore kept until the next call frees it; the null of the first call is fine for
// SDL_free.
const char* ClipboardText(void*) {
    static char* text = nullptr;
    SDL_free(text);
    text = SDL_GetClipboardText();
    return text;
}

void SetClipboardText(void*, const char* text) {
    SDL_SetClipboardText(text);
}

// Not an owner: Open's caller holds the front end, and the destructor clears this pointer.
WindowFrontEnd* s_current = nullptr;

} // namespace

WindowFrontEnd* WindowFrontEnd::Current() {
    return s_current;
}

// The callback holds `this`, so the front end has to stay at one address; Open makes it on the
// heap.
WindowFrontEnd::WindowFrontEnd()
    : m_gui([this](const std::shared_ptr<Texture2D>& texture) { return TextureFor(texture); }) {}

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Open(int width, int height, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError() +
                ". Run the player with --headless, or from a desktop session.";
        return nullptr;
    }
    // Made only after video has started, because the destructor gives the video subsystem back.
    // From here on, an early return destroys `front` and with it whatever was made so far.
    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd());
    front->m_window = SDL_CreateWindow("Quenmark", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                       height, SDL_WINDOW_RESIZABLE);
    if (front->m_window)
        front->m_renderer = SDL_CreateRenderer(front->m_window, -1, 0);
    // Covers both failures, as no renderer is tried without a window.
    if (!front->m_renderer) {
        error = std::string("cannot open a window: ") + SDL_GetError() + ". Run the player with --headless.";
        return nullptr;
    }
    SDL_SetRenderDrawBlendMode(front->m_renderer, SDL_BLENDMODE_BLEND);

    front->m_imgui = ImGui::CreateContext();
    auto& io = ImGui::GetIO();
    // Keeps ImGui from reading and writing its settings file, so no window layout carries over
    // between runs.
    io.IniFilename = nullptr;
    io.SetClipboardTextFn = SetClipboardText;
    io.GetClipboardTextFn = ClipboardText;
    // Tells ImGui at which index of KeysDown to find each key it uses itself. HandleEvent fills
    // that array by SDL scancode, so the values here have to be scancodes, not keycodes.
    const std::pair<ImGuiKey_, SDL_Scancode> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},
        {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},
        {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},
        {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN},
        {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},
        {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
        {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},
        {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
        {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},
        {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},
        {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},
        {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    for (auto [imguiKey, scancode] : keys)
        io.KeyMap[imguiKey] = scancode;

    unsigned char* pixels = nullptr;
    int fontWidth = 0, fontHeight = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &fontWidth, &fontHeight);
    front->m_fontTexture = SDL_CreateTexture(front->m_renderer, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STATIC, fontWidth, fontHeight);
    if (!front->m_fontTexture) {
        error = std::string("cannot make the GUI's font texture: ") + SDL_GetError();
        return nullptr;
    }
    // The pitch is in bytes, four to an RGBA pixel: a 512 pixel wide atlas has rows of 2048 bytes.
    SDL_UpdateTexture(front->m_fontTexture, nullptr, pixels, fontWidth * 4);
    SDL_SetTextureBlendMode(front->m_fontTexture, SDL_BLENDMODE_BLEND);
    // DrawGui casts the ID of each draw command back to SDL_Texture*, so both this one and
    // TextureFor's results have to be such pointers.
    io.Fonts->SetTexID(front->m_fontTexture);
    // SDL sends the SDL_TEXTINPUT events that HandleEvent passes to ImGui only while text input is
    // on.
    SDL_StartTextInput();
    // Set last, so Current never gives a front end whose opening failed.
    s_current = front.get();
    return front;
}

WindowFrontEnd::~WindowFrontEnd() {
    if (s_current == this)
        s_current = nullptr;
    // Textures go before the renderer, which frees its own textures and would leave these pointers
    // dangling. The renderer in turn goes before its window.
    for (auto& [key, uploaded] : m_textures)
        SDL_DestroyTexture(uploaded.sdlTexture);
    if (m_fontTexture)
        SDL_DestroyTexture(m_fontTexture);
    if (m_imgui)
        ImGui::DestroyContext(m_imgui);
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    if (m_window)
        SDL_DestroyWindow(m_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowFrontEnd::BeginFrame() {
    auto& io = ImGui::GetIO();
    // A click that went down and up between two frames is seen over two frames, as ImGui needs.
    for (int button = 0; button < 3; ++button)
        if (std::exchange(m_releaseMouse[button], false))
            io.MouseDown[button] = false;
    // Motion and wheel are summed over the events of one frame, so they have to be cleared before
    // the queue is read.
    m_mouseDx = m_mouseDy = 0;
    io.MouseWheel = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        HandleEvent(event);

    bool locked = Cursor::LockState() == CursorLockMode::Locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(Cursor::IsVisible() && !locked ? SDL_ENABLE : SDL_DISABLE);

    bool moved = m_mouseDx != 0 || m_mouseDy != 0;
    // The frame after a motion is let through as well, to bring the axes back to 0: 12 pixels to
    // the right give 1.2, and a still frame after that gives 0. A free pointer that ImGui claims
    // does not turn into game input.
    if ((moved || m_mouseMovedLastFrame) && (locked || !io.WantCaptureMouse)) {
        Input::SetAxis("Mouse X", m_mouseDx * MouseSensitivity);
        // SDL counts y downwards and the axis upwards: 5 pixels up arrive as -5 and give 0.5.
        Input::SetAxis("Mouse Y", -m_mouseDy * MouseSensitivity);
    }
    m_mouseMovedLastFrame = moved;

    int width = 0, height = 0;
    // Asked anew each frame, so a resized window needs no event handling of its own.
    SDL_GetRendererOutputSize(m_renderer, &width, &height);
    Screen::SetSize(width, height);
    io.DisplaySize = {static_cast<float>(width), static_cast<float>(height)};
    // ImGui needs a time step above zero, so a frame with a delta of 0 is passed on as 0.001
    // seconds.
    io.DeltaTime = std::max(Time::DeltaTime(), 0.001f);
    // Has to follow the event loop and the size and time above, as ImGui works out the frame's
    // input from them.
    ImGui::NewFrame();
}

void WindowFrontEnd::HandleEvent(const SDL_Event& event) {
    auto& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_QUIT:
        Application::Quit(0);
        break;
    case SDL_MOUSEMOTION:
        io.MousePos = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
        m_mouseDx += static_cast<float>(event.motion.xrel);
        m_mouseDy += static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // ImGui numbers the buttons left, right, middle, while SDL puts the middle one second.
        // Other buttons become -1 and are ignored.
        int button = event.button.button == SDL_BUTTON_LEFT     ? 0
                     : event.button.button == SDL_BUTTON_RIGHT  ? 1
                     : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
        if (button < 0)
            break;
        io.MousePos = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
        if (event.type == SDL_MOUSEBUTTONDOWN)
            io.MouseDown[button] = true;
        else
            m_releaseMouse[button] = true;
        break;
    }
    case SDL_MOUSEWHEEL:
        io.MouseWheel += static_cast<float>(event.wheel.y);
        Input::SetAxis("Mouse ScrollWheel", static_cast<float>(event.wheel.y) * MouseSensitivity);
        break;
    case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(event.text.text);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        bool down = event.type == SDL_KEYDOWN;
        auto scancode = event.key.keysym.scancode;
        // The scancode is used as an index, so one beyond the array is dropped.
        if (scancode >= 0 && scancode < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)))
            io.KeysDown[scancode] = down;
        // Read from SDL's overall state, not from this key, so letting go of one Shift while the
        // other is down keeps KeyShift set.
        auto modifiers = SDL_GetModState();
        io.KeyShift = (modifiers & KMOD_SHIFT) != 0;
        io.KeyCtrl = (modifiers & KMOD_CTRL) != 0;
        io.KeyAlt = (modifiers & KMOD_ALT) != 0;
        io.KeySuper = (modifiers & KMOD_GUI) != 0;
        // ImGui's state is already up to date here. The game sees a held key as a single press, so
        // repeats stop at this point.
        if (event.key.repeat)
            break;
        // Typing into a GUI field is not game input; a release always is, so no key stays held.
        if (down && io.WantTextInput)
            break;
        // From here on the keycode counts, which follows the keyboard layout, unlike the scancode
        // used for ImGui.
        SetMovementKey(event.key.keysym.sym, down);
        if (auto key = ToKeyCode(event.key.keysym.sym)) {
            if (down)
                Input::PressKey(*key);
            else
                Input::ReleaseKey(*key);
        }
        break;
    }
    default:
        break;
    }
}

void WindowFrontEnd::SetMovementKey(int keycode, bool held) {
    bool* flag = keycode == SDLK_a || keycode == SDLK_LEFT    ? &m_left
                 : keycode == SDLK_d || keycode == SDLK_RIGHT ? &m_right
                 : keycode == SDLK_w || keycode == SDLK_UP    ? &m_up
                 : keycode == SDLK_s || keycode == SDLK_DOWN  ? &m_down
                                                              : nullptr;
    // Other keys have no flag, and an unchanged flag leaves the axes as they are.
    if (!flag || *flag == held)
        return;
    *flag = held;
    // Opposite directions cancel out: right alone gives 1, left alone -1 and both together 0.
    Input::SetAxis("Horizontal", (m_right ? 1.0f : 0.0f) - (m_left ? 1.0f : 0.0f));
    Input::SetAxis("Vertical", (m_up ? 1.0f : 0.0f) - (m_down ? 1.0f : 0.0f));
}

void* WindowFrontEnd::TextureFor(const std::shared_ptr<Texture2D>& texture) {
    // The key is a bare address, which a new texture may get after an old one has died. The weak
    // pointer tells the two apart, and the version catches a texture whose content has changed
    // since the upload. The texture must not be null, as its version and size are read.
    auto& uploaded = m_textures[texture.get()];
    if (uploaded.sdlTexture && uploaded.texture.lock() == texture && uploaded.version == texture->Version())
        return uploaded.sdlTexture;
    if (uploaded.sdlTexture)
        SDL_DestroyTexture(uploaded.sdlTexture);
    uploaded = {texture, texture->Version(),
                SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                  texture->Width(), texture->Height())};
    // The record stays with a null handle, so the next call tries the upload again.
    if (!uploaded.sdlTexture)
        return nullptr;
    SDL_UpdateTexture(uploaded.sdlTexture, nullptr, texture->Pixels().data(), texture->Width() * 4);
    SDL_SetTextureBlendMode(uploaded.sdlTexture, SDL_BLENDMODE_BLEND);
    return uploaded.sdlTexture;
}

void WindowFrontEnd::EndFrame() {
    // Adds the documents' windows to the running ImGui frame, so it has to come before Render
    // closes that frame.
    m_uiView.Draw();
    ImGui::Render();
    SDL_SetRenderDrawColor(m_renderer, 28, 30, 36, 255);
    SDL_RenderClear(m_renderer);
    DrawGui();
    SDL_RenderPresent(m_renderer);
    // Textures nobody holds any more leave the renderer too.
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        // Done only after drawing, because the draw commands hold bare SDL_Texture pointers. A
        // texture released between the GUI pass and DrawGui can thus still be drawn once.
        if (it->second.texture.expired()) {
            SDL_DestroyTexture(it->second.sdlTexture);
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
}

void WindowFrontEnd::DrawGui() {
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data || !data->Valid)
        return;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& command : list->CmdBuffer) {
            if (command.UserCallback)
                continue; // the GUI adds no callbacks of its own
            // ImGui gives two corners, SDL wants a corner and a size: with the display at 0,0, the
            // corners 10,20 and 110,70 become x 10, y 20, width 100 and height 50.
            SDL_Rect clip{static_cast<int>(command.ClipRect.x - data->DisplayPos.x),
                          static_cast<int>(command.ClipRect.y - data->DisplayPos.y),
                          static_cast<int>(command.ClipRect.z - command.ClipRect.x),
                          static_cast<int>(command.ClipRect.w - command.ClipRect.y)};
            if (clip.w <= 0 || clip.h <= 0)
                continue;
            SDL_RenderSetClipRect(m_renderer, &clip);
            // A command's indices count from its own VtxOffset, so the vertex pointer moves there
            // and the count passed below shrinks to match: 1000 vertices with an offset of 600
            // leave 400.
            const ImDrawVert* vertices = list->VtxBuffer.Data + command.VtxOffset;
            // Position, colour and texture coordinates lie interleaved in ImDrawVert, which is why
            // all three strides are the size of the whole vertex.
            SDL_RenderGeometryRaw(m_renderer, static_cast<SDL_Texture*>(command.GetTexID()), &vertices->pos.x,
                                  sizeof(ImDrawVert), reinterpret_cast<const SDL_Color*>(&vertices->col),
                                  sizeof(ImDrawVert), &vertices->uv.x, sizeof(ImDrawVert),
                                  list->VtxBuffer.Size - static_cast<int>(command.VtxOffset),
                                  list->IdxBuffer.Data + command.IdxOffset,
                                  static_cast<int>(command.ElemCount), sizeof(ImDrawIdx));
        }
    }
    // The clip rectangle stays with the renderer, so it is lifted for whatever is drawn next.
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

} // namespace engine
