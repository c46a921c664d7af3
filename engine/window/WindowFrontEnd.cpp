/*
 * Runs the player's window on SDL, OpenGL and ImGui. Open builds everything in order and the
 * destructor takes it down in reverse. In a frame, BeginFrame turns SDL events into ImGui's input
 * and the engine's Input and starts the ImGui frame; EndFrame adds the UI documents, then draws
 * the world with the GUI over it, but swaps only when the picture's fingerprint changed or
 * m_mustDraw asks for it. TextureFor keeps the GPU copies of textures that the GUI shows.
 */
#include "engine/window/WindowFrontEnd.h"

#include "engine/core/Application.h"
#include "engine/core/Time.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"
#include "engine/world/Screen.h"

#include "engine/window/GlFunctions.h"
#include "engine/world/Texture2D.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

namespace engine {

namespace {

// Mouse motion in pixels to axis units, as the game's engine scales it by default.
constexpr float MouseSensitivity = 0.1f;

// Keys without a counterpart give nullopt, and HandleEvent then sends the game nothing for them.
std::optional<KeyCode> ToKeyCode(SDL_Keycode key) {
    // Letters, digits and the control characters share their codes with the engine's.
    if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9) || key == SDLK_SPACE ||
        key == SDLK_RETURN || key == SDLK_ESCAPE || key == SDLK_TAB || key == SDLK_BACKSPACE ||
        key == SDLK_DELETE)
        return static_cast<KeyCode>(key);
    // Counts on both sets numbering F1 to F12 in a row: F5 is four past F1 in each.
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

// SDL hands over a string the caller must free, while ImGui just reads the pointer. The static
// keeps it alive until the next call, which frees it; the first call frees null, which does
// nothing.
const char* ClipboardText(void*) {
    static char* text = nullptr;
    SDL_free(text);
    text = SDL_GetClipboardText();
    return text;
}

void SetClipboardText(void*, const char* text) {
    SDL_SetClipboardText(text);
}

// A hash of what ImGui would draw: its vertices, indices, textures and clip rectangles.
uint64_t GuiFingerprint(const ImDrawData& data) {
    auto hash = [](const void* bytes, size_t size) {
        return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(bytes), size));
    };
    uint64_t fingerprint = hash(&data.DisplaySize, sizeof data.DisplaySize);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // Multiplying before mixing in the next hash makes the order count, so the same lists
        // drawn in another order give another fingerprint.
        fingerprint =
            fingerprint * 1099511628211ull ^
            hash(list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        fingerprint = fingerprint * 1099511628211ull ^
                      hash(list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        // Hashes the command from its start through ElemCount; the members behind that, such as
        // the callback, do not take part.
        for (const ImDrawCmd& command : list.CmdBuffer)
            fingerprint = fingerprint * 1099511628211ull ^
                          hash(&command, offsetof(ImDrawCmd, ElemCount) + sizeof command.ElemCount);
    }
    return fingerprint;
}

} // namespace

// The callback holds this, so the object must stay at one address for its whole life; Open creates
// it on the heap.
WindowFrontEnd::WindowFrontEnd()
    : m_gui([this](const std::shared_ptr<Texture2D>& texture) { return TextureFor(texture); }) {}

// Returns null and fills error on failure. Once front exists, a failing return lets its destructor
// release whatever was built so far.
std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Open(int width, int height, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError() +
                ". Run the player with --headless, or from a desktop session.";
        return nullptr;
    }
    // Without a display SDL falls back to drivers that show nothing; a window nobody sees is an error.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver == "offscreen" || driver == "dummy" || driver.empty()) {
        // Done by hand, because there is no front yet whose destructor would do it.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = "cannot open a window: there is no display to open (DISPLAY is not set, or no X server "
                "answers on it). Run the player with --headless, from a desktop session, or under Xvfb.";
        return nullptr;
    }
    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd());
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    front->m_window = SDL_CreateWindow("Quenmark", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                       height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
    if (front->m_window)
        front->m_glContext = SDL_GL_CreateContext(front->m_window);
    // One test covers both failures, since without a window no context is created.
    if (!front->m_glContext) {
        error = std::string("cannot open a window with OpenGL 3.3: ") + SDL_GetError() +
                ". Run the player with --headless.";
        return nullptr;
    }
    SDL_GL_MakeCurrent(front->m_window, front->m_glContext);
    SDL_GL_SetSwapInterval(0); // the player paces its frames itself

    front->m_imgui = ImGui::CreateContext();
    auto& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing a settings file.
    io.IniFilename = nullptr;
    io.SetClipboardTextFn = SetClipboardText;
    io.GetClipboardTextFn = ClipboardText;
    // The letters serve the text fields' shortcuts: select all, copy, paste, cut, redo and undo.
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
    // KeyMap tells ImGui which entry of KeysDown belongs to a key. HandleEvent fills KeysDown by
    // scancode, so both must use scancodes.
    for (auto [imguiKey, scancode] : keys)
        io.KeyMap[imguiKey] = scancode;

    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        error = "cannot set up the GUI's OpenGL drawing";
        return nullptr;
    }
    // Set after Init has succeeded, so the destructor does not shut down a renderer that never
    // started.
    front->m_imguiRenderer = true;
    // Created here because the OpenGL context is current by now; the destructor resets it while
    // the context still exists.
    front->m_world = std::make_unique<WorldRenderer>();
    // SDL sends SDL_TEXTINPUT, the source of typed characters for ImGui, while text input is on.
    SDL_StartTextInput();
    return front;
}

// The order matters: textures, world and ImGui's renderer need the OpenGL context, and the
// renderer also needs ImGui's, so both contexts go after them and the window after its context.
// The tests are there for objects that Open left half built.
WindowFrontEnd::~WindowFrontEnd() {
    for (auto& [key, uploaded] : m_textures)
        glDeleteTextures(1, &uploaded.glTexture);
    m_world.reset();
    if (m_imguiRenderer)
        ImGui_ImplOpenGL3_Shutdown();
    if (m_imgui)
        ImGui::DestroyContext(m_imgui);
    if (m_glContext)
        SDL_GL_DeleteContext(m_glContext);
    if (m_window)
        SDL_DestroyWindow(m_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Input and display size have to be in place before ImGui::NewFrame, which works out hovering and
// clicks from them. GUI calls are possible from the end of this method until EndFrame.
void WindowFrontEnd::BeginFrame() {
    auto& io = ImGui::GetIO();
    // A click that went down and up between two frames is seen over two frames, as ImGui needs.
    for (int button = 0; button < 3; ++button)
        if (std::exchange(m_releaseMouse[button], false))
            io.MouseDown[button] = false;
    // Motion is summed over the frame's events, so the sums start again at zero.
    m_mouseDx = m_mouseDy = 0;
    io.MouseWheel = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        HandleEvent(event);

    // Read after the events; a locked cursor is hidden even if the game calls it visible.
    bool locked = Cursor::LockState() == CursorLockMode::Locked;
    SDL_SetRelativeMouseMode(locked ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(Cursor::IsVisible() && !locked ? SDL_ENABLE : SDL_DISABLE);

    bool moved = m_mouseDx != 0 || m_mouseDy != 0;
    // The frame after a motion passes too, to put the axes back: 12 pixels to the right set Mouse
    // X to 1.2, and the still frame that follows sets it to 0. A locked mouse belongs to the game
    // even over a GUI window.
    if ((moved || m_mouseMovedLastFrame) && (locked || !io.WantCaptureMouse)) {
        Input::SetAxis("Mouse X", m_mouseDx * MouseSensitivity);
        // SDL's y grows downwards, so the sign is turned to make an upward motion positive.
        Input::SetAxis("Mouse Y", -m_mouseDy * MouseSensitivity);
    }
    m_mouseMovedLastFrame = moved;

    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(m_window, &width, &height);
    Screen::SetSize(width, height);
    io.DisplaySize = {static_cast<float>(width), static_cast<float>(height)};
    // ImGui demands a time step above zero, and a frame in which game time stands still would give
    // 0.
    io.DeltaTime = std::max(Time::DeltaTime(), 0.001f);
    // The renderer's part comes first, as it creates its shaders and font texture when they are
    // missing.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
}

void WindowFrontEnd::HandleEvent(const SDL_Event& event) {
    // Events such as uncovering or resizing the window need a repaint even when the fingerprint
    // stays the same, so any event forces one.
    m_mustDraw = true;
    auto& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_QUIT:
        Application::Quit(0);
        break;
    case SDL_MOUSEMOTION:
        io.MousePos = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
        // Several motions can arrive in one frame: 3, 4 and 5 pixels add up to 12.
        m_mouseDx += static_cast<float>(event.motion.xrel);
        m_mouseDy += static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // ImGui numbers the buttons left 0, right 1, middle 2. Others get -1 and are dropped
        // before they could index the arrays.
        int button = event.button.button == SDL_BUTTON_LEFT     ? 0
                     : event.button.button == SDL_BUTTON_RIGHT  ? 1
                     : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
        if (button < 0)
            break;
        // Taken from the click itself, so it lands where the button went down even without a
        // motion event before it.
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
        // The scancode is the index into KeysDown, so it is checked against the array's size
        // first.
        if (scancode >= 0 && scancode < static_cast<int>(IM_ARRAYSIZE(io.KeysDown)))
            io.KeysDown[scancode] = down;
        auto modifiers = SDL_GetModState();
        io.KeyShift = (modifiers & KMOD_SHIFT) != 0;
        io.KeyCtrl = (modifiers & KMOD_CTRL) != 0;
        io.KeyAlt = (modifiers & KMOD_ALT) != 0;
        io.KeySuper = (modifiers & KMOD_GUI) != 0;
        // ImGui has its key state by now and makes its own repeats; the game gets one press for a
        // key held down.
        if (event.key.repeat)
            break;
        // Typing into a GUI field is not game input; a release always is, so no key stays held.
        if (down && io.WantTextInput)
            break;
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

// Opposite keys cancel out: with both left and right held Horizontal is 1 - 1 = 0, and letting go
// of left makes it 1.
void WindowFrontEnd::SetMovementKey(int keycode, bool held) {
    bool* flag = keycode == SDLK_a || keycode == SDLK_LEFT    ? &m_left
                 : keycode == SDLK_d || keycode == SDLK_RIGHT ? &m_right
                 : keycode == SDLK_w || keycode == SDLK_UP    ? &m_up
                 : keycode == SDLK_s || keycode == SDLK_DOWN  ? &m_down
                                                              : nullptr;
    // Nothing changes for other keys or for a state already known, such as a release whose press
    // went to a text field.
    if (!flag || *flag == held)
        return;
    *flag = held;
    Input::SetAxis("Horizontal", (m_right ? 1.0f : 0.0f) - (m_left ? 1.0f : 0.0f));
    Input::SetAxis("Vertical", (m_up ? 1.0f : 0.0f) - (m_down ? 1.0f : 0.0f));
}

// Returns the OpenGL texture name as ImGui's texture id, uploading the pixels when they are new or
// changed. The texture must not be null, and the context must be current.
void* WindowFrontEnd::TextureFor(const std::shared_ptr<Texture2D>& texture) {
    auto& uploaded = m_textures[texture.get()];
    // The map's key is an address, which a new texture can inherit from a dead one; comparing the
    // locked weak pointer tells them apart. The version catches changed pixels in the same
    // texture.
    if (uploaded.glTexture && uploaded.texture.lock() == texture && uploaded.version == texture->Version())
        return reinterpret_cast<void*>(static_cast<intptr_t>(uploaded.glTexture));
    if (!uploaded.glTexture)
        glGenTextures(1, &uploaded.glTexture);
    uploaded.texture = texture;
    uploaded.version = texture->Version();
    // New pixels under the same texture name leave the GUI's fingerprint as it was, so the frame
    // has to be forced.
    m_mustDraw = true;
    glBindTexture(GL_TEXTURE_2D, uploaded.glTexture);
    // There are no mipmaps, which OpenGL's default minifying filter would require.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture->Width(), texture->Height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texture->Pixels().data());
    return reinterpret_cast<void*>(static_cast<intptr_t>(uploaded.glTexture));
}

void WindowFrontEnd::EndFrame() {
    // Comes before Render, which closes the ImGui frame and makes the draw data that the
    // fingerprint and the drawing use.
    m_uiView.Draw();
    ImGui::Render();
    uint64_t fingerprint = WorldRenderer::Fingerprint() ^ (GuiFingerprint(*ImGui::GetDrawData()) * 31);
    if (m_mustDraw || fingerprint != m_shownFingerprint) {
        // Cleared before the drawing, so that a screenshot callback asking for another screenshot
        // can set it again for the next frame.
        m_mustDraw = false;
        m_shownFingerprint = fingerprint;
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(m_window, &width, &height);
        m_world->Draw(width, height);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Read before the swap, after which the back buffer's content is undefined.
        WriteScreenshots(width, height);
        SDL_GL_SwapWindow(m_window);
        ++m_drawnFrames;
    }
    // Textures nobody holds any more leave the GPU too.
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        // Done after the drawing, because the frame's draw data may still name these textures.
        if (it->second.texture.expired()) {
            glDeleteTextures(1, &it->second.glTexture);
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
}

// The callback does not run here but in the next EndFrame, once the frame is drawn.
void WindowFrontEnd::RequestScreenshot(std::function<void(const Texture2D& frame)> done) {
    m_screenshots.push_back(std::move(done));
    m_mustDraw = true; // the back buffer of a frame not drawn holds nothing to read
}

void WindowFrontEnd::WriteScreenshots(int width, int height) {
    if (m_screenshots.empty())
        return;
    // The frame as it will be shown: the back buffer before the swap, its rows from the bottom up.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    Texture2D frame(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Turns the rows over: at height 720, y 0 reads row 719, the last one in the buffer.
            // Alpha is set to 1 whatever the back buffer holds.
            const uint8_t* pixel = &rows[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            frame.SetPixel(x, y, {pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f, 1});
        }
    // The list is emptied first, so a request made by a callback waits for a later frame and does
    // not disturb this loop. The callbacks share one frame, which lives until this method returns.
    for (auto& done : std::exchange(m_screenshots, {}))
        done(frame);
}

} // namespace engine

// The module's entry point, Window::ModuleEntry.
extern "C" engine::Window* QuenmarkOpenWindow(int width, int height, std::string& error) {
    // The caller takes ownership of the window; on failure it gets null and the reason in error.
    return engine::WindowFrontEnd::Open(width, height, error).release();
}
