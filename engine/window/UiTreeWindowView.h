#pragma once

#include "engine/player/DrawnUiElement.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

// Shows the UI documents of the loaded scene with Dear ImGui: one borderless window per document
// root, centred, one under the other, all as wide as the window allows up to a limit, so that a
// panel keeps its width whatever its texts say. A document taller than what is left of the window
// scrolls.
//
// Labels are texts that wrap at the document's edge; buttons, text fields, toggles and progress bars
// are ImGui's controls; a label of the class "log" is a region of a few lines that scrolls to its
// end as it grows; a scroll view is a scrolled child region as tall as its content, but no taller
// than the window leaves it; any other element is a group of its children, one under the other.
// An element with the class "row" or a class ending in "-row" lays its children out left to right
// and wraps what does not fit to the next line. In a row, a child's style width fixes its width and
// flex-grow shares out the width the others leave, so rows of the same widths line up as columns
// (a row of labels heads them). An element with a class starting with "selected" is highlighted.
// Elements not displayed are not drawn; disabled ones are drawn greyed out and take no input. A
// user's click or edit reaches the element as Button::Click and SetValue do.
// Draw runs inside an ImGui frame.
class UiTreeWindowView {
public:
    void Draw();

    // Where the element was drawn in the last Draw, in window pixels; none when it was not drawn.
    std::optional<gui::Rect> ScreenRect(const ui::VisualElement& element) const;
    // Every element the last Draw drew, in the order it drew them.
    const std::vector<DrawnUiElement>& Drawn() const { return m_drawn; }

private:
    // `width`: the width a row gives the element; 0 outside rows.
    void DrawElement(ui::VisualElement& element, float width);
    void DrawColumn(const ui::VisualElement& element);
    void DrawRow(const ui::VisualElement& row);
    void DrawScrollView(ui::VisualElement& element);
    void DrawLog(const ui::VisualElement& element, const std::string& text);
    float NaturalWidth(const ui::VisualElement& element) const;
    std::optional<gui::Rect> LastRect(const ui::VisualElement& element) const;

    std::vector<DrawnUiElement> m_drawn;
    std::unordered_map<const ui::VisualElement*, size_t> m_index;
    // How tall each scroll view's content is and how long each log, for the next Draw; and what
    // the Draw before this one found.
    std::unordered_map<const ui::VisualElement*, float> m_contentHeights, m_lastContentHeights;
    std::unordered_map<const ui::VisualElement*, size_t> m_logLengths, m_lastLogLengths;
    std::unordered_map<const ui::VisualElement*, gui::Rect> m_lastRects;
    const ui::VisualElement* m_document = nullptr;
    float m_documentBottomLimit = 0;
    // A handler may change the tree (remove a row, fill a list), so it runs after the tree is drawn.
    std::vector<std::function<void()>> m_actions;
};

} // namespace engine
