/*
 * Draws GUI controls with ImGui and enters each one in a recording that can also supply clicks and
 * values. A control first goes to the recording, then Before sets up position, ID, scale and
 * colors, the ImGui item is drawn, its rectangle is recorded, and After undoes the setup. All of
 * it happens between BeginPass and EndPass, inside one window covering the screen. A stack of open
 * groups drives row layout, and scroll positions are carried between passes by the order in which
 * the views appear.
 */
#include "engine/window/ImGuiGui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace engine::gui {

namespace {

// Takes the horizontal scale of the matrix for both directions; zero or a negative value falls
// back to 1.
float Scale(const GuiState& state) {
    return state.matrix[0][0] > 0 ? state.matrix[0][0] : 1.0f;
}

// Multiplies channel by channel, alpha included: two alphas of 0.5 give 0.25, and white leaves the
// other color unchanged.
ImVec4 Tint(const Color& a, const Color& b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

ImVec4 Tint(const ImVec4& a, const Color& b) {
    return {a.x * b.r, a.y * b.g, a.z * b.b, a.w * b.a};
}

// The fourth component is 1 so that the matrix's translation applies too.
ImVec2 ToScreen(const glm::mat4& matrix, float x, float y) {
    auto point = matrix * glm::vec4(x, y, 0, 1);
    return {point.x, point.y};
}

// Item widths in GUI units become pixels; an unset width is ImGui's default.
std::optional<float> Pixels(const std::optional<float>& units, const GuiState& state) {
    // At scale 1.5, 100 units become 150 pixels. Unset stays unset instead of becoming 0, so
    // callers can choose their own default.
    if (!units)
        return std::nullopt;
    return *units * Scale(state);
}

// Reads ImGui's last item, so it must directly follow the call that drew it, and the recording
// must already have its entry for the control.
void RecordPlacement(RecordingGui& recording) {
    auto min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    recording.CurrentItem().screenRect = {min.x, min.y, max.x - min.x, max.y - min.y};
}

} // namespace

void ImGuiGui::BeginPass() {
    m_recording.BeginPass();
    m_groups.clear();
    // Scroll views and IDs are numbered by order of calls, so restarting at 0 gives a control the
    // same number in each pass as long as the sequence of calls is the same.
    m_scrollIndex = 0;
    m_nextId = 0;
    const auto& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    // The "##" prefix makes the name an ID that is not displayed. The window must not come to the
    // front on focus, since it covers the whole screen.
    ImGui::Begin("##screen", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoMove);
}

void ImGuiGui::EndPass() {
    ImGui::End();
    // Drops positions of views beyond those seen in this pass, so a view appearing later at such
    // an index starts from zero.
    m_scrolls.resize(m_scrollIndex);
    m_recording.EndPass();
}

void ImGuiGui::Before(const LayoutOptions& layout, const GuiState& state) {
    if (!m_groups.empty() && m_groups.back().kind == GroupKind::Horizontal) {
        auto& group = m_groups.back();
        // The first item of a row stays where the group began; only later ones are moved up beside
        // their predecessor.
        if (!group.empty) {
            if (group.nextX)
                ImGui::SameLine(*group.nextX - group.originX);
            else
                ImGui::SameLine();
        }
        group.empty = false;
    }
    // Read by After, so it must be taken once the row position is settled, and no other item may
    // come between the two calls.
    m_itemStartX = ImGui::GetCursorScreenPos().x;
    // Controls with equal or empty texts would otherwise share an ImGui ID and be confused with
    // each other.
    ImGui::PushID(m_nextId++);
    ImGui::SetWindowFontScale(Scale(state));
    ImGui::BeginDisabled(!state.enabled);
    const auto& colors = ImGui::GetStyle().Colors;
    ImGui::PushStyleColor(ImGuiCol_Text, Tint(state.color, state.contentColor));
    ImGui::PushStyleColor(ImGuiCol_Button, Tint(colors[ImGuiCol_Button], state.color));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Tint(colors[ImGuiCol_FrameBg], state.color));
    if (auto width = Pixels(layout.width, state))
        ImGui::SetNextItemWidth(*width);
}

void ImGuiGui::After(const LayoutOptions& layout, const GuiState& state) {
    // Undoes the three color pushes in Before; the number must follow any change there.
    ImGui::PopStyleColor(3);
    ImGui::EndDisabled();
    ImGui::PopID();
    // A fixed width places the next item of the row; a wider item pushes it on rather than overlap.
    if (!m_groups.empty() && m_groups.back().kind == GroupKind::Horizontal) {
        auto width = Pixels(layout.width, state);
        // With a start at 10, a width of 100 and spacing 8, an item ending at 90 puts the next at
        // 110, while one ending at 130 puts it at 138.
        float itemEnd = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
        m_groups.back().nextX =
            width ? std::optional<float>(std::max(m_itemStartX + *width, itemEnd)) : std::nullopt;
    }
}

void ImGuiGui::Label(const std::string& text, const LayoutOptions& layout, const GuiState& state) {
    m_recording.Label(text, layout, state);
    Before(layout, state);
    // Unformatted, so a percent sign in the text is drawn as it is.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    RecordPlacement(m_recording);
    After(layout, state);
}

bool ImGuiGui::Button(const std::string& text, const LayoutOptions& layout, const GuiState& state) {
    bool scripted = m_recording.Button(text, layout, state);
    Before(layout, state);
    // ImGui buttons ignore the next item width set in Before, so the width is passed here; 0 fits
    // the button to its text.
    bool clicked = ImGui::Button(text.c_str(), {Pixels(layout.width, state).value_or(0), 0});
    RecordPlacement(m_recording);
    // The recording's own click and a click by the user count alike, both in the entry and in the
    // result.
    m_recording.CurrentItem().clicked = scripted || clicked;
    After(layout, state);
    return scripted || clicked;
}

std::string ImGuiGui::TextField(const std::string& value, bool multiline, const LayoutOptions& layout,
                                const GuiState& state) {
    std::string text = m_recording.TextField(value, multiline, layout, state);
    Before(layout, state);
    bool edited = false;
    if (multiline) {
        // Before has already set the font scale, so four lines are measured in scaled pixels. The
        // maximum is applied last and wins over a larger minimum: 52 with minimum 80 and maximum
        // 60 gives 60.
        float height = ImGui::GetTextLineHeight() * 4;
        if (auto minHeight = Pixels(layout.minHeight, state); minHeight && *minHeight > height)
            height = *minHeight;
        if (auto maxHeight = Pixels(layout.maxHeight, state); maxHeight && *maxHeight < height)
            height = *maxHeight;
        // A width of -FLT_MIN tells ImGui to stretch to the right edge. The call edits text in
        // place, starting from what the recording returned.
        edited = ImGui::InputTextMultiline("##text", &text,
                                           {Pixels(layout.width, state).value_or(-FLT_MIN), height});
    } else {
        edited = ImGui::InputText("##text", &text);
    }
    RecordPlacement(m_recording);
    if (edited)
        m_recording.CurrentItem().edited = text;
    After(layout, state);
    return text;
}

bool ImGuiGui::Toggle(bool value, const std::string& text, const LayoutOptions& layout,
                      const GuiState& state) {
    bool on = m_recording.Toggle(value, text, layout, state);
    Before(layout, state);
    // Checkbox flips on in place when clicked, starting from the recording's value.
    bool clicked = ImGui::Checkbox(text.c_str(), &on);
    RecordPlacement(m_recording);
    m_recording.CurrentItem().clicked = m_recording.CurrentItem().clicked || clicked;
    After(layout, state);
    return on;
}

glm::vec2 ImGuiGui::BeginGroup(GroupKind kind, glm::vec2 scroll, const LayoutOptions& layout,
                               const GuiState& state) {
    m_recording.BeginGroup(kind, scroll, layout, state);
    // Gives the group its place in an enclosing row. Calling After at once keeps colors and the
    // disabled state from spanning the contents, whose items each bring their own state.
    Before(layout, state);
    After(layout, state);
    // Stays pushed until EndGroup, so IDs inside the group are scoped to it.
    ImGui::PushID(m_nextId++);
    if (kind != GroupKind::ScrollView) {
        ImGui::BeginGroup();
        m_groups.push_back({kind, ImGui::GetCursorScreenPos().x});
        return scroll;
    }
    // For BeginChild a size of 0 means the space that remains in that direction.
    ImVec2 size{Pixels(layout.width, state).value_or(0), Pixels(layout.maxHeight, state).value_or(0)};
    ImGui::BeginChild("##scroll", size, false, ImGuiWindowFlags_HorizontalScrollbar);
    // The position the caller gives back is where the view is, unless it set a new one.
    size_t index = m_scrollIndex++;
    if (index >= m_scrolls.size())
        m_scrolls.resize(index + 1, {0, 0});
    // ImGui applies a set position when the child window next begins, so the value read below is
    // still the old one. If the caller asks for 50 while the view is at 0, this pass returns 0 and
    // the next, given 0 back, returns 50.
    if (scroll.x != m_scrolls[index].x)
        ImGui::SetScrollX(scroll.x);
    if (scroll.y != m_scrolls[index].y)
        ImGui::SetScrollY(scroll.y);
    m_scrolls[index] = {ImGui::GetScrollX(), ImGui::GetScrollY()};
    m_groups.push_back({kind, ImGui::GetCursorScreenPos().x});
    return m_scrolls[index];
}

// The kind must be the one given to the matching BeginGroup, because it decides which ImGui call
// closes the group.
void ImGuiGui::EndGroup(GroupKind kind) {
    m_recording.EndGroup(kind);
    if (!m_groups.empty())
        m_groups.pop_back();
    if (kind == GroupKind::ScrollView)
        ImGui::EndChild();
    else
        ImGui::EndGroup();
    // ImGui keeps an ID stack per window, so this must follow EndChild to pop from the window that
    // pushed.
    ImGui::PopID();
}

void ImGuiGui::DrawTexture(const Rect& rect, const std::shared_ptr<Texture2D>& texture,
                           const std::shared_ptr<Material>& material, const GuiState& state) {
    m_recording.DrawTexture(rect, texture, material, state);
    void* id = m_textures(texture);
    // The draw is recorded even when there is no texture handle to show, but it then gets no
    // screen rectangle here.
    if (!id)
        return;
    // Only two corners are transformed, so the image is always an upright rectangle; scale and
    // translation carry over.
    auto topLeft = ToScreen(state.matrix, rect.x, rect.y);
    auto bottomRight = ToScreen(state.matrix, rect.x + rect.width, rect.y + rect.height);
    m_recording.CurrentItem().screenRect = {topLeft.x, topLeft.y, bottomRight.x - topLeft.x,
                                            bottomRight.y - topLeft.y};
    Color tint = material ? material->color : Color::White();
    ImU32 color = ImGui::GetColorU32(Tint(tint, state.color));
    // Behind every control of the GUI and the UI documents; and they may reach past the screen's
    // edges (the overlay starts 2 pixels above the top).
    auto* drawList = ImGui::GetBackgroundDrawList();
    // The final false replaces the current clip rectangle instead of intersecting with it, which
    // is what lets images pass the screen's edges.
    drawList->PushClipRect({-1e6f, -1e6f}, {1e6f, 1e6f}, false);
    drawList->AddImage(id, topLeft, bottomRight, {0, 0}, {1, 1}, color);
    drawList->PopClipRect();
}

} // namespace engine::gui
