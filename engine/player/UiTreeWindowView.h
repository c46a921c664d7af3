#pragma once

#include "engine/gui/Rect.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace engine {

namespace ui {
class VisualElement;
}

// Shows the UI documents of the loaded scene with Dear ImGui: one borderless window per document
// root, centred, one under the other. Labels are texts, buttons, text fields, toggles and progress
// bars are ImGui's controls, a scroll view is a scrolled child region and any other element a group
// of its children; an element with the class "row" or a class ending in "-row" lays its children out
// on one line. Elements not displayed are not drawn; disabled ones are drawn greyed out and take no
// input. A user's click or edit reaches the element as Button::Click and SetValue do.
// Draw runs inside an ImGui frame.
class UiTreeWindowView {
public:
    void Draw();

    // Where the element was drawn in the last Draw, in window pixels; none when it was not drawn.
    std::optional<gui::Rect> ScreenRect(const ui::VisualElement& element) const;

private:
    void DrawElement(ui::VisualElement& element);
    void DrawChildren(const ui::VisualElement& element);

    std::unordered_map<const ui::VisualElement*, gui::Rect> m_rects;
    // A handler may change the tree (remove a row, fill a list), so it runs after the tree is drawn.
    std::vector<std::function<void()>> m_actions;
};

} // namespace engine
