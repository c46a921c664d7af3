#pragma once

namespace engine::gui {

// A rectangle in GUI coordinates: pixels, origin at the top-left corner, y growing downwards.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const Rect&) const = default;
};

} // namespace engine::gui
