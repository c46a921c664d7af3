#pragma once

#include "engine/gui/Rect.h"

#include <string>

namespace engine {

namespace ui {
class VisualElement;
}

// One element of a UI document as the window drew it in its last frame, in window pixels.
struct DrawnUiElement {
    const ui::VisualElement* element = nullptr;
    std::string name;
    std::string kind;
    std::string text;  // the text it showed, if any
    gui::Rect rect;    // where it was laid out
    gui::Rect visible; // the part of `rect` not clipped away by its document or scroll region
};

} // namespace engine
