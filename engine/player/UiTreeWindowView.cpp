/*
 * Draws the UI element tree with ImGui and carries the user's input back to it in two phases. Draw
 * walks the displayed documents through DrawElement and DrawChildren, which call each other down
 * the tree, record a rectangle per element and queue the input as closures. The closures run once
 * the walk is over.
 */
#include "engine/player/UiTreeWindowView.h"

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
#include <string>

namespace engine {

namespace {

constexpr float Margin = 16;

// The length test excludes a class that is just "-row". So "button-row" counts, while "arrow" does
// not, as it lacks the hyphen.
bool LaysOutInARow(const ui::VisualElement& element) {
    return std::any_of(element.ClassList().begin(), element.ClassList().end(), [](const std::string& name) {
        return name == "row" || (name.size() > 4 && name.ends_with("-row"));
    });
}

bool HasDisplayedChild(const ui::VisualElement& element) {
    return std::any_of(element.Children().begin(), element.Children().end(),
                       [](const auto& child) { return child->Display() != ui::DisplayStyle::None; });
}

} // namespace

void UiTreeWindowView::Draw() {
    m_rects.clear();
    m_actions.clear();
    const auto& io = ImGui::GetIO();
    float y = Margin;
    for (auto& root : ui::UiSystem::DocumentRoots()) {
        // A document whose content is all hidden (a closed panel) leaves no empty frame behind.
        if (root->Display() == ui::DisplayStyle::None || !HasDisplayedChild(*root))
            continue;
        // The pivot of 0.5 puts the window's middle, not its left edge, at half the display width.
        ImGui::SetNextWindowPos({io.DisplaySize.x / 2, y}, ImGuiCond_Always, {0.5f, 0});
        ImGui::SetNextWindowSizeConstraints({0, 0}, {io.DisplaySize.x - 2 * Margin, io.DisplaySize.y});
        // The ## keeps the title from being shown, and the root's address gives each document its
        // own window ID.
        std::string title = "##document-" + std::to_string(reinterpret_cast<uintptr_t>(root.get()));
        ImGui::Begin(title.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        DrawElement(*root);
        // The height must be read before End, while this window is still the current one.
        y += ImGui::GetWindowHeight() + Margin;
        ImGui::End();
    }
    // Moved into a local, so the loop does not iterate over a member while handlers run.
    auto actions = std::move(m_actions);
    for (auto& action : actions)
        action();
}

std::optional<gui::Rect> UiTreeWindowView::ScreenRect(const ui::VisualElement& element) const {
    // The pointer serves as a key only and is not dereferenced.
    auto found = m_rects.find(&element);
    if (found == m_rects.end())
        return std::nullopt;
    return found->second;
}

void UiTreeWindowView::DrawChildren(const ui::VisualElement& element) {
    bool row = LaysOutInARow(element);
    bool first = true;
    for (auto& child : element.Children()) {
        if (child->Display() == ui::DisplayStyle::None)
            continue;
        // Hidden children are skipped before this test, so a hidden first child does not put the
        // first visible one on the line of whatever was drawn earlier.
        if (row && !first)
            ImGui::SameLine();
        first = false;
        DrawElement(*child);
    }
}

void UiTreeWindowView::DrawElement(ui::VisualElement& element) {
    if (element.Display() == ui::DisplayStyle::None)
        return;
    // The address as ID scope keeps equal labels apart, such as the "##value" of every text field.
    ImGui::PushID(&element);
    // Nested, so a disabled parent greys out and locks its whole subtree.
    ImGui::BeginDisabled(!element.EnabledSelf());
    // Half the width in a row, to fit several fields side by side: with a 13-pixel font, 130
    // pixels instead of 260.
    float fieldWidth =
        ImGui::GetFontSize() * (element.Parent() && LaysOutInARow(*element.Parent()) ? 10 : 20);
    // Captured by the queued actions, so the element and the raw pointer beside it stay valid even
    // if an earlier action removes it from the tree.
    auto self = element.shared_from_this();

    // The first matching type wins, so a derived type has to be tested before its base.
    if (auto* button = dynamic_cast<ui::Button*>(&element)) {
        if (ImGui::Button(button->Text().c_str()))
            m_actions.push_back([self, button] { button->Click(); });
    } else if (auto* text = dynamic_cast<ui::TextElement*>(&element)) {
        // Takes the text literally, so a % in it is not read as a format.
        ImGui::TextUnformatted(text->Text().c_str(), text->Text().c_str() + text->Text().size());
    } else if (auto* field = dynamic_cast<ui::TextField*>(&element)) {
        // ImGui edits this copy; the element itself changes when the queued SetValue runs.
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
        // With a null overlay ImGui writes the percentage on the bar.
        ImGui::ProgressBar(progress->Value() / ui::ProgressBar::HighValue, {fieldWidth, 0},
                           title.empty() ? nullptr : title.c_str());
    } else if (dynamic_cast<ui::ScrollView*>(&element)) {
        float size = ImGui::GetFontSize();
        ImGui::BeginChild("##scroll", {size * 60, size * 14}, true, ImGuiWindowFlags_HorizontalScrollbar);
        DrawChildren(element);
        ImGui::EndChild();
    } else {
        // The group makes the children one item, so the rectangle read below covers all of them.
        ImGui::BeginGroup();
        DrawChildren(element);
        ImGui::EndGroup();
    }

    // Refers to the last item submitted, so nothing may be drawn between the branches above and
    // this line.
    auto min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    m_rects[&element] = {min.x, min.y, max.x - min.x, max.y - min.y};
    ImGui::EndDisabled();
    ImGui::PopID();
}

} // namespace engine
