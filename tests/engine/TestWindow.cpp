/*
 * Runs a front-end window on the shared virtual display and hooks it into the player's frame, so
 * that tests can send it SDL events and read back its pixels. Open makes the window the GUI
 * backend and registers two frame observers, whose ids Close uses to remove them. The Push
 * functions put events on SDL's queue, and Pixel takes its colour from a frame that the caller's
 * step runs.
 */
#include "tests/engine/TestWindow.h"

#include "engine/gui/GUI.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Texture2D.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

bool TestWindow::Open(int width, int height, std::string& error) {
    const auto& display = XvfbDisplay::Shared();
    if (display.Name().empty()) {
        error = display.Error();
        return false;
    }
    display.Use();
    m_window = engine::WindowFrontEnd::Open(width, height, error);
    if (!m_window)
        return false;
    engine::gui::GUI::SetBackend(&m_window->Gui());
    // Both lambdas capture this, so the object must stay where it is until Close removes them.
    m_observers = {engine::Player::AddFrameStartObserver([this] { m_window->BeginFrame(); }),
                   engine::Player::AddFrameObserver([this] { m_window->EndFrame(); })};
    return true;
}

void TestWindow::Close() {
    for (int observer : m_observers)
        engine::Player::RemoveFrameObserver(observer);
    m_observers.clear();
    engine::gui::GUI::SetBackend(nullptr);
    engine::SceneManager::Unload();
    m_window.reset();
}

void TestWindow::Push(SDL_Event event) {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void TestWindow::PushClick(float x, float y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<int>(x);
    event.motion.y = static_cast<int>(y);
    Push(event);
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = static_cast<int>(x);
    event.button.y = static_cast<int>(y);
    Push(event);
    // The event still holds the button and the position of the press, so the release needs just a
    // new type.
    event.type = SDL_MOUSEBUTTONUP;
    Push(event);
}

void TestWindow::PushKey(SDL_Keycode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    Push(event);
}

void TestWindow::PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The zeroed event and the one byte left over keep the text terminated; longer text is cut.
    std::strncpy(event.text.text, text, sizeof event.text.text - 1);
    Push(event);
}

SDL_Color TestWindow::Pixel(float x, float y, const std::function<void()>& step) {
    engine::Color color;
    m_window->RequestScreenshot([&](const engine::Texture2D& frame) {
        color = frame.GetPixel(static_cast<int>(x), static_cast<int>(y));
    });
    step();
    // Adding 0.5 rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
    auto byte = [](float channel) { return static_cast<uint8_t>(channel * 255 + 0.5f); };
    return {byte(color.r), byte(color.g), byte(color.b), byte(color.a)};
}

} // namespace testing_support
