#pragma once

#include "engine/gui/GuiBackend.h"
#include "engine/scene/Ref.h"

#include <string>

namespace engine::gui {

// The immediate-mode GUI. Components draw with it in OnGUI; controls are laid out one under the
// other, or side by side inside a horizontal group, and report the user's input of this pass:
//
//   void OnGUI() override {
//       GUI::BeginHorizontal();
//       GUI::Label("Address", {.width = 120});
//       address = GUI::TextField(address, {.width = 300});
//       if (GUI::Button("Connect"))
//           Connect();
//       GUI::EndHorizontal();
//   }
//
// The player runs one pass per frame around every component's OnGUI. The state (enabled flag,
// colours, matrix) starts afresh for each component. A control drawn while the enabled flag is off
// is shown greyed and reports no click or edit. Drawing outside a pass, or ending a group that is
// not the open one, throws std::logic_error.
class GUI {
public:
    static void Label(const std::string& text, const LayoutOptions& layout = {});
    // True when the button was clicked in this pass.
    static bool Button(const std::string& text, const LayoutOptions& layout = {});
    // A single-line field; gives the value after the user's edit.
    static std::string TextField(const std::string& value, const LayoutOptions& layout = {});
    // A multi-line field; gives the value after the user's edit.
    static std::string TextArea(const std::string& value, const LayoutOptions& layout = {});
    // Gives the new value: flipped when the user clicked it in this pass.
    static bool Toggle(bool value, const std::string& text, const LayoutOptions& layout = {});

    static void BeginHorizontal(const LayoutOptions& layout = {});
    static void EndHorizontal();
    static void BeginVertical(const LayoutOptions& layout = {});
    static void EndVertical();
    // Gives the scroll position (x, y) after the user's scrolling in this pass.
    static glm::vec2 BeginScrollView(glm::vec2 scrollPosition, const LayoutOptions& layout = {});
    static void EndScrollView();

    // Draws the texture into a rectangle of GUI coordinates, through the material when it is set.
    // An unset texture draws nothing.
    static void DrawTexture(const Rect& rect, const Ref<Texture2D>& texture,
                            const Ref<Material>& material = {});

    // State for the controls drawn after it.
    static bool IsEnabled();
    static void SetEnabled(bool enabled);
    static Color GetColor();
    static void SetColor(Color color);
    static Color GetContentColor();
    static void SetContentColor(Color color);
    static glm::mat4 GetMatrix();
    static void SetMatrix(const glm::mat4& matrix);

    // The back end: the recording one unless a front end installs its own (null restores it).
    static void SetBackend(GuiBackend* backend);
    static GuiBackend& Backend();

    // The player's pass: the OnGUI of every active component of the scene, each with fresh state.
    // Groups a component leaves open are closed, with an error naming its object.
    static void RunPass();
    static bool InPass();
};

} // namespace engine::gui
