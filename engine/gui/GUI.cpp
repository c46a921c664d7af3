/*
 * Checks and filters immediate-mode GUI calls before and after they reach the current back end.
 * RunPass opens the pass and calls each active component's OnGUI; the controls drawn there go
 * through Drawing, which refuses calls outside a pass, and hand the shared state to the back end.
 * A stack of open groups pairs each Begin with its End. State and stack are plain globals without
 * a lock, so passes and controls must not run on several threads at once.
 */
#include "engine/gui/GUI.h"

#include "engine/core/Log.h"
#include "engine/gui/RecordingGui.h"
#include "engine/scene/SceneManager.h"

#include <stdexcept>
#include <vector>

namespace engine::gui {

namespace {

GuiBackend* s_backend = nullptr;
bool s_inPass = false;
GuiState s_state;
std::vector<GroupKind> s_groups;

const char* GroupName(GroupKind kind) {
    switch (kind) {
    case GroupKind::Horizontal:
        return "horizontal group";
    case GroupKind::Vertical:
        return "vertical group";
    case GroupKind::ScrollView:
        return "scroll view";
    }
    return "group";
}

GuiBackend& Drawing(const char* what) {
    if (!s_inPass)
        throw std::logic_error(
            std::string("GUI::") + what +
            " was called outside a GUI pass; draw GUI controls only in a component's OnGUI.");
    return GUI::Backend();
}

// Only the innermost group can be ended. After BeginHorizontal and BeginVertical, EndHorizontal
// finds a vertical group on top and throws; the stack is unchanged, so EndVertical still works.
void End(GroupKind kind, const char* what) {
    auto& backend = Drawing(what);
    if (s_groups.empty() || s_groups.back() != kind)
        throw std::logic_error(
            std::string("GUI::") + what + " has no open " + GroupName(kind) + " to end" +
            (s_groups.empty() ? "" : std::string("; the open one is a ") + GroupName(s_groups.back())) + ".");
    s_groups.pop_back();
    backend.EndGroup(kind);
}

// Closes from the innermost group outwards, telling the back end of each, so its nesting stays in
// step with the stack.
void CloseOpenGroups() {
    while (!s_groups.empty()) {
        GUI::Backend().EndGroup(s_groups.back());
        s_groups.pop_back();
    }
}

} // namespace

void GUI::Label(const std::string& text, const LayoutOptions& layout) {
    Drawing("Label").Label(text, layout, s_state);
}

bool GUI::Button(const std::string& text, const LayoutOptions& layout) {
    bool clicked = Drawing("Button").Button(text, layout, s_state);
    // The back end draws the control even when disabled; its answer is dropped here, so disabling
    // holds whatever the back end reports.
    return clicked && s_state.enabled;
}

std::string GUI::TextField(const std::string& value, const LayoutOptions& layout) {
    auto edited = Drawing("TextField").TextField(value, false, layout, s_state);
    return s_state.enabled ? edited : value;
}

std::string GUI::TextArea(const std::string& value, const LayoutOptions& layout) {
    auto edited = Drawing("TextArea").TextField(value, true, layout, s_state);
    return s_state.enabled ? edited : value;
}

bool GUI::Toggle(bool value, const std::string& text, const LayoutOptions& layout) {
    bool result = Drawing("Toggle").Toggle(value, text, layout, s_state);
    return s_state.enabled ? result : value;
}

void GUI::BeginHorizontal(const LayoutOptions& layout) {
    Drawing("BeginHorizontal").BeginGroup(GroupKind::Horizontal, {}, layout, s_state);
    // Recorded only once the back end has begun the group; if that call throws, no End is owed.
    s_groups.push_back(GroupKind::Horizontal);
}

void GUI::EndHorizontal() {
    End(GroupKind::Horizontal, "EndHorizontal");
}

void GUI::BeginVertical(const LayoutOptions& layout) {
    Drawing("BeginVertical").BeginGroup(GroupKind::Vertical, {}, layout, s_state);
    s_groups.push_back(GroupKind::Vertical);
}

void GUI::EndVertical() {
    End(GroupKind::Vertical, "EndVertical");
}

glm::vec2 GUI::BeginScrollView(glm::vec2 scrollPosition, const LayoutOptions& layout) {
    auto scrolled =
        Drawing("BeginScrollView").BeginGroup(GroupKind::ScrollView, scrollPosition, layout, s_state);
    s_groups.push_back(GroupKind::ScrollView);
    return scrolled;
}

void GUI::EndScrollView() {
    End(GroupKind::ScrollView, "EndScrollView");
}

void GUI::DrawTexture(const Rect& rect, const Ref<Texture2D>& texture, const Ref<Material>& material) {
    // Comes before the texture test, so a call outside a pass throws even when the texture is
    // unset.
    auto& backend = Drawing("DrawTexture");
    if (auto image = texture.Get())
        backend.DrawTexture(rect, image, material.Get(), s_state);
}

bool GUI::IsEnabled() {
    return s_state.enabled;
}
// Needs no pass, but RunPass resets the state before each OnGUI, so a value set outside a pass
// does not reach a component.
void GUI::SetEnabled(bool enabled) {
    s_state.enabled = enabled;
}
Color GUI::GetColor() {
    return s_state.color;
}
void GUI::SetColor(Color color) {
    s_state.color = color;
}
Color GUI::GetContentColor() {
    return s_state.contentColor;
}
void GUI::SetContentColor(Color color) {
    s_state.contentColor = color;
}
glm::mat4 GUI::GetMatrix() {
    return s_state.matrix;
}
void GUI::SetMatrix(const glm::mat4& matrix) {
    s_state.matrix = matrix;
}

// The pointer is kept and not owned: the back end must outlive its use here. Since every call
// looks it up anew, a change in mid-pass would send the remaining EndGroup and EndPass calls to a
// back end that never saw the matching begins.
void GUI::SetBackend(GuiBackend* backend) {
    s_backend = backend;
}

GuiBackend& GUI::Backend() {
    return s_backend ? *s_backend : RecordingGui::Default();
}

void GUI::RunPass() {
    s_inPass = true;
    s_state = {};
    s_groups.clear();
    Backend().BeginPass();
    SceneManager::ForEachActiveComponent([](Component& component) {
        CloseOpenGroups();
        // Keeps a colour, matrix or disabled flag set by one component from leaking into the next.
        s_state = {};
        component.OnGUI();
        if (s_groups.empty())
            return;
        // Logged before closing, while the stack still holds the number of groups left open.
        Log::Error(
            "The GUI of '" + component.gameObject().Name() + "' left " + std::to_string(s_groups.size()) +
            " layout group(s) open; each Begin... needs its End... in the same OnGUI. They were closed.");
        CloseOpenGroups();
    });
    CloseOpenGroups();
    Backend().EndPass();
    s_inPass = false;
}

bool GUI::InPass() {
    return s_inPass;
}

} // namespace engine::gui
