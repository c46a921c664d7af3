/*
 * Turns a tree of UI elements into ImGui calls, afresh on each Draw. Draw opens a window per
 * displayed document root and hands the root to DrawElement, which picks the control by the
 * element's type; containers go through DrawRow, DrawColumn or DrawScrollView, and these call
 * DrawElement again for the children. Rectangles, content heights and log lengths measured in one
 * Draw are moved to the "last" maps at the start of the next, where they size what cannot be known
 * before it is drawn. Clicks and edits are queued during the walk and run once the tree is done.
 */
#include "engine/window/UiTreeWindowView.h"

#include "engine/ui/Button.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextElement.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiSystem.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>

namespace engine {

namespace {

constexpr float Margin = 8;
constexpr float MaxDocumentWidth = 960;
constexpr int LogLines = 4;
constexpr int MinScrollViewLines = 3;

// "row" and "button-row" match; the size test keeps a bare "-row" from counting as a row.
bool LaysOutInARow(const ui::VisualElement& element) {
    return std::any_of(element.ClassList().begin(), element.ClassList().end(), [](const std::string& name) {
        return name == "row" || (name.size() > 4 && name.ends_with("-row"));
    });
}

bool IsHighlighted(const ui::VisualElement& element) {
    return std::any_of(element.ClassList().begin(), element.ClassList().end(),
                       [](const std::string& name) { return name.starts_with("selected"); });
}

bool IsLog(const ui::VisualElement& element) {
    return std::find(element.ClassList().begin(), element.ClassList().end(), "log") !=
           element.ClassList().end();
}

bool HasDisplayedChild(const ui::VisualElement& element) {
    return std::any_of(element.Children().begin(), element.Children().end(),
                       [](const auto& child) { return child->Display() != ui::DisplayStyle::None; });
}

// The pointers are borrowed from the tree; they hold during the walk because queued actions change
// elements after it.
std::vector<ui::VisualElement*> DisplayedChildren(const ui::VisualElement& element) {
    std::vector<ui::VisualElement*> children;
    for (auto& child : element.Children())
        if (child->Display() != ui::DisplayStyle::None)
            children.push_back(child.get());
    return children;
}

// Corners that have crossed give an empty size, not a negative one: an element from y 500 clipped
// at 400 gets height 0.
gui::Rect ToRect(ImVec2 min, ImVec2 max) {
    return {min.x, min.y, std::max(0.0f, max.x - min.x), std::max(0.0f, max.y - min.y)};
}

float Bottom(const gui::Rect& rect) {
    return rect.y + rect.height;
}

} // namespace

void UiTreeWindowView::Draw() {
    // What this Draw keeps for the next one is only about the elements it draws.
    m_lastRects.clear();
    // Must run before m_drawn is cleared, since it is the source of last frame's rectangles. The
    // element pointers serve as keys here and are not followed.
    for (auto& drawn : m_drawn)
        m_lastRects[drawn.element] = drawn.rect;
    // The exchange leaves the current map empty, so an element that is no longer drawn drops out
    // instead of piling up over the frames.
    m_lastContentHeights = std::exchange(m_contentHeights, {});
    m_lastLogLengths = std::exchange(m_logLengths, {});
    m_drawn.clear();
    m_index.clear();
    m_actions.clear();
    const auto& io = ImGui::GetIO();
    // A display 1280 wide leaves 1264 and is capped at 960; one 800 wide gives 784.
    float width = std::min(io.DisplaySize.x - 2 * Margin, MaxDocumentWidth);
    float y = Margin;
    for (auto& root : ui::UiSystem::DocumentRoots()) {
        // A document whose content is all hidden (a closed panel) leaves no empty frame behind.
        if (root->Display() == ui::DisplayStyle::None || !HasDisplayedChild(*root))
            continue;
        m_document = root.get();
        m_documentBottomLimit = io.DisplaySize.y - Margin;
        // The pivot of 0.5 puts the window's middle, not its left edge, at the middle of the
        // display.
        ImGui::SetNextWindowPos({io.DisplaySize.x / 2, y}, ImGuiCond_Always, {0.5f, 0});
        // Equal minimum and maximum widths fix the width; the height may grow to what is left.
        // With a limit of 712, a document starting at y 300 gets at most 412.
        ImGui::SetNextWindowSizeConstraints({width, 0}, {width, std::max(m_documentBottomLimit - y, 0.0f)});
        // The text after ## is not shown but identifies the window, so the root's address keeps
        // the documents apart and lets ImGui recognise each one in the next frame.
        std::string title = "##document-" + std::to_string(reinterpret_cast<uintptr_t>(root.get()));
        ImGui::Begin(title.c_str(), nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove);
        DrawElement(*root, 0);
        // Read before End, while this document's window is still the current one; the next
        // document starts a margin below it.
        y += ImGui::GetWindowHeight() + Margin;
        ImGui::End();
    }
    m_document = nullptr;
    // Moved out first, so the loop runs over a list of its own whatever a handler leads to.
    auto actions = std::move(m_actions);
    for (auto& action : actions)
        action();
}

std::optional<gui::Rect> UiTreeWindowView::ScreenRect(const ui::VisualElement& element) const {
    auto found = m_index.find(&element);
    // A miss also covers an element that exists but was hidden, since the index holds what the
    // last Draw reached.
    if (found == m_index.end())
        return std::nullopt;
    return m_drawn[found->second].rect;
}

// During a Draw this answers from the Draw before it, while ScreenRect answers from what has been
// drawn so far.
std::optional<gui::Rect> UiTreeWindowView::LastRect(const ui::VisualElement& element) const {
    auto found = m_lastRects.find(&element);
    if (found == m_lastRects.end())
        return std::nullopt;
    return found->second;
}

// The width an element takes in a row when neither a style width nor flex-grow decides it. Button
// is tested before TextElement, so an element that is both gets the frame's padding on either
// side.
float UiTreeWindowView::NaturalWidth(const ui::VisualElement& element) const {
    const auto& style = ImGui::GetStyle();
    if (auto* button = dynamic_cast<const ui::Button*>(&element))
        return ImGui::CalcTextSize(button->Text().c_str()).x + 2 * style.FramePadding.x;
    if (auto* text = dynamic_cast<const ui::TextElement*>(&element))
        return ImGui::CalcTextSize(text->Text().c_str()).x;
    // The tick box is a square as wide as a frame is high. With a frame of 19, inner spacing of 4
    // and a text of 50 the toggle needs 73.
    if (auto* toggle = dynamic_cast<const ui::Toggle*>(&element))
        return ImGui::GetFrameHeight() +
               (toggle->Text().empty()
                    ? 0
                    : style.ItemInnerSpacing.x + ImGui::CalcTextSize(toggle->Text().c_str()).x);
    if (dynamic_cast<const ui::TextField*>(&element) || dynamic_cast<const ui::ProgressBar*>(&element))
        return ImGui::GetFontSize() * 10;
    // A container's width is known once it has been drawn, so last frame's stands in; an element
    // not drawn then counts as 0.
    auto last = LastRect(element);
    return last ? last->width : 0;
}

void UiTreeWindowView::DrawColumn(const ui::VisualElement& element) {
    for (auto* child : DisplayedChildren(element))
        DrawElement(*child, 0);
}

// Works in two passes: first a width for each child, then the drawing with line breaks. With 500
// available, spacing 8 and children of fixed 100, grow 1 and grow 3, used is 116, left is 384, and
// the growing ones get 96 and 288, which fills the line exactly.
void UiTreeWindowView::DrawRow(const ui::VisualElement& row) {
    auto children = DisplayedChildren(row);
    // Also guards the unsigned size() - 1 below, which would wrap to a huge number for an empty
    // row.
    if (children.empty())
        return;
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float available = ImGui::GetContentRegionAvail().x;
    float lineRight = ImGui::GetCursorScreenPos().x + available;

    // Fixed and natural widths first; what they leave of the line goes to the growing children.
    std::vector<float> widths;
    float used = spacing * static_cast<float>(children.size() - 1), shares = 0;
    for (auto* child : children) {
        float width = child->StyleWidth() > 0 ? child->StyleWidth()
                      : child->FlexGrow() > 0 ? 0
                                              : NaturalWidth(*child);
        widths.push_back(width);
        used += width;
        shares += child->FlexGrow();
    }
    float left = std::max(0.0f, available - used);
    // The minimum of six font sizes can push the sum past the available width; the drawing loop
    // then wraps.
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i]->StyleWidth() <= 0 && children[i]->FlexGrow() > 0)
            widths[i] = std::max(ImGui::GetFontSize() * 6, left * children[i]->FlexGrow() / shares);

    for (size_t i = 0; i < children.size(); ++i) {
        // Without SameLine, ImGui has already moved to the next line, so wrapping means doing
        // nothing. The last item is the child before or the filler after it, so its right edge is
        // where that column ends.
        if (i > 0 && ImGui::GetItemRectMax().x + spacing + widths[i] <= lineRight)
            ImGui::SameLine(0, spacing);
        DrawElement(*children[i], widths[i]);
        // Controls narrower than their column keep the next one in its place.
        float drawn = ImGui::GetItemRectSize().x;
        if (drawn < widths[i]) {
            // A child 120 wide in a column of 200 gets a filler of 80. It comes after DrawElement
            // has recorded the child's rectangle, which therefore keeps the 120.
            ImGui::SameLine(0, 0);
            ImGui::Dummy({widths[i] - drawn, 0});
        }
    }
}

// With a wanted height of 600, a limit of 712, padding 8, the cursor at 100 and 50 below, room is
// 554 and becomes the height. In the first frame wanted is 0, so the least height applies.
void UiTreeWindowView::DrawScrollView(ui::VisualElement& element) {
    const auto& style = ImGui::GetStyle();
    // As tall as its content was in the last frame, but leaving room for what the document has
    // below it; never less than a few lines.
    auto content = m_lastContentHeights.find(&element);
    float wanted = content == m_lastContentHeights.end() ? 0 : content->second;
    float below = 0;
    auto self = LastRect(element), document = LastRect(*m_document);
    // Measured between last frame's bottoms: a view ending at 500 in a document ending at 560
    // keeps 60 free. The root's rectangle ends inside the window's padding, which is why room
    // subtracts the padding separately.
    if (self && document)
        below = std::max(0.0f, Bottom(*document) - Bottom(*self));
    float room = m_documentBottomLimit - style.WindowPadding.y - ImGui::GetCursorScreenPos().y - below;
    float least = ImGui::GetFrameHeightWithSpacing() * MinScrollViewLines + 2 * style.WindowPadding.y;
    // The least height is applied last, so it wins even when room is smaller or negative.
    float height = std::max(least, std::min(wanted, room));

    ImGui::BeginChild("##scroll", {0, height}, true, ImGuiWindowFlags_HorizontalScrollbar);
    DrawColumn(element);
    // Taken before EndChild, while the cursor is still the child's. The cursor stands one item
    // spacing below the last item; that gap is swapped for the bottom padding, so a cursor at 208
    // with spacing 4 and padding 8 gives 212.
    m_contentHeights[&element] = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
    ImGui::EndChild();
}

void UiTreeWindowView::DrawLog(const ui::VisualElement& element, const std::string& text) {
    const auto& style = ImGui::GetStyle();
    float height = ImGui::GetTextLineHeightWithSpacing() * LogLines + 2 * style.WindowPadding.y;
    ImGui::BeginChild("##log", {0, height}, true);
    // A wrap position of 0 means the right edge of the region.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::PopTextWrapPos();
    // A new line shows at once; the user can still scroll back.
    auto last = m_lastLogLengths.find(&element);
    // SetScrollHereY acts on the place just after the text, so it has to follow it; 1.0 brings
    // that place to the region's bottom. While the length stays the same, the scroll position is
    // left alone.
    if (last == m_lastLogLengths.end() || last->second != text.size())
        ImGui::SetScrollHereY(1.0f);
    m_logLengths[&element] = text.size();
    ImGui::EndChild();
}

// Whatever branch runs, its last ImGui item must stand for the whole element, because the
// rectangle recorded at the end, and DrawRow after it, read that item.
void UiTreeWindowView::DrawElement(ui::VisualElement& element, float width) {
    // The address keeps ids apart: two buttons with the same text, or two fields both labelled
    // ##value, would otherwise share their state.
    ImGui::PushID(&element);
    // Nested, so a disabled parent greys out and locks its whole subtree.
    ImGui::BeginDisabled(!element.EnabledSelf());
    bool inRow = width > 0;
    float fieldWidth = inRow ? width : ImGui::GetFontSize() * 20;
    // Held by the queued actions, so the raw pointers they use stay valid even if an earlier
    // action takes this element out of the tree.
    auto self = element.shared_from_this();
    auto* drawList = ImGui::GetWindowDrawList();
    bool highlighted = IsHighlighted(element);
    // A group takes the whole width it is given, however wide its content.
    float blockWidth = 0;
    if (highlighted) {
        drawList->ChannelsSplit(2); // the highlight goes behind what the element draws
        drawList->ChannelsSetCurrent(1);
    }

    if (auto* button = dynamic_cast<ui::Button*>(&element)) {
        // A size of 0 fits the button to its text. A button that merely grows in a row keeps that
        // size, and DrawRow fills up its column.
        if (ImGui::Button(button->Text().c_str(), {element.StyleWidth() > 0 ? width : 0, 0}))
            m_actions.push_back([self, button] { button->Click(); });
    } else if (auto* text = dynamic_cast<ui::TextElement*>(&element)) {
        const std::string& shown = text->Text();
        if (IsLog(element)) {
            DrawLog(element, shown);
        } else {
            // The wrap position is relative to the window, not to the cursor, so the column's left
            // edge is added.
            ImGui::PushTextWrapPos(inRow ? ImGui::GetCursorPosX() + width : 0);
            ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
            ImGui::PopTextWrapPos();
        }
    } else if (auto* field = dynamic_cast<ui::TextField*>(&element)) {
        // ImGui edits a copy; the element keeps its old value until the queued SetValue runs.
        std::string value = field->Value();
        ImGui::SetNextItemWidth(fieldWidth);
        if (ImGui::InputText("##value", &value))
            m_actions.push_back([self, field, value] { field->SetValue(value); });
    } else if (auto* toggle = dynamic_cast<ui::Toggle*>(&element)) {
        bool on = toggle->Value();
        if (ImGui::Checkbox(toggle->Text().c_str(), &on))
            m_actions.push_back([self, toggle, on] { toggle->SetValue(on); });
    } else if (auto* progress = dynamic_cast<ui::ProgressBar*>(&element)) {
        const std::string& title = progress->Title();
        // -FLT_MIN stretches the bar to the right edge. Without a title ImGui writes the
        // percentage on it.
        ImGui::ProgressBar(progress->Value() / ui::ProgressBar::HighValue, {inRow ? width : -FLT_MIN, 0},
                           title.empty() ? nullptr : title.c_str());
    } else if (dynamic_cast<ui::ScrollView*>(&element)) {
        DrawScrollView(element);
    } else {
        blockWidth = inRow ? width : ImGui::GetContentRegionAvail().x;
        // The group makes the children one item, so its rectangle spans them all and a following
        // SameLine goes beside the whole.
        ImGui::BeginGroup();
        if (LaysOutInARow(element))
            DrawRow(element);
        else
            DrawColumn(element);
        ImGui::EndGroup();
    }

    auto min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // blockWidth is 0 for anything but a group, which leaves the control's own width.
    max.x = std::max(max.x, min.x + blockWidth);
    if (highlighted) {
        drawList->ChannelsSetCurrent(0);
        // Possible only now that the extent is known; merging puts channel 0 beneath channel 1.
        drawList->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_Header),
                                ImGui::GetStyle().FrameRounding);
        drawList->ChannelsMerge();
    }
    auto clipMin = drawList->GetClipRectMin(), clipMax = drawList->GetClipRectMax();
    // The index is taken before the push, so it is the new entry's place. Children are recorded
    // before their parent, as the parent gets here after drawing them.
    m_index[&element] = m_drawn.size();
    m_drawn.push_back({&element, element.Name(), element.KindName(), element.ShownText().value_or(""),
                       ToRect(min, max),
                       ToRect({std::max(min.x, clipMin.x), std::max(min.y, clipMin.y)},
                              {std::min(max.x, clipMax.x), std::min(max.y, clipMax.y)})});
    ImGui::EndDisabled();
    ImGui::PopID();
}

} // namespace engine
