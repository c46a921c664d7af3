#pragma once

#include "engine/gui/LayoutOptions.h"
#include "engine/gui/Rect.h"
#include "engine/world/Color.h"
#include "engine/world/Material.h"
#include "engine/world/Texture2D.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include <memory>
#include <string>

namespace engine::gui {

// The GUI state in effect when a control is drawn.
struct GuiState {
    bool enabled = true;
    Color color = Color::White();        // tints the whole control
    Color contentColor = Color::White(); // tints its text
    glm::mat4 matrix{1.0f};              // GUI units to screen pixels
};

enum class GroupKind { Horizontal, Vertical, ScrollView };

class RecordingGui;

// What draws the immediate-mode GUI: the recording back end (tests, headless runs) or the window's.
// GUI checks the calls and the enabled state; a back end only shows the controls and reports the
// user's input on them.
class GuiBackend {
public:
    virtual ~GuiBackend() = default;

    // The recording that scripts read and queue input into; null for a back end that keeps none.
    virtual RecordingGui* Recorder() { return nullptr; }

    virtual void BeginPass() = 0;
    virtual void EndPass() = 0;

    virtual void Label(const std::string& text, const LayoutOptions& layout, const GuiState& state) = 0;
    // True when the button was clicked in this pass.
    virtual bool Button(const std::string& text, const LayoutOptions& layout, const GuiState& state) = 0;
    // The value after the user's edit in this pass.
    virtual std::string TextField(const std::string& value, bool multiline, const LayoutOptions& layout,
                                  const GuiState& state) = 0;
    virtual bool Toggle(bool value, const std::string& text, const LayoutOptions& layout,
                        const GuiState& state) = 0;

    // Scroll views give their new scroll position; the other groups give back `scroll` unchanged.
    virtual glm::vec2 BeginGroup(GroupKind kind, glm::vec2 scroll, const LayoutOptions& layout,
                                 const GuiState& state) = 0;
    virtual void EndGroup(GroupKind kind) = 0;

    // `texture` is never null; `material` may be.
    virtual void DrawTexture(const Rect& rect, const std::shared_ptr<Texture2D>& texture,
                             const std::shared_ptr<Material>& material, const GuiState& state) = 0;
};

} // namespace engine::gui
