#pragma once

namespace engine {

// The size of the game view in pixels. The front end sets it: the window's size, or the size a
// headless run was given (--screen).
class Screen {
public:
    static constexpr int DefaultWidth = 1280;
    static constexpr int DefaultHeight = 720;

    static int Width();
    static int Height();
    static void SetSize(int width, int height);
};

} // namespace engine
