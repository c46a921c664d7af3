#pragma once

#include "engine/gui/GuiBackend.h"
#include "engine/gui/RecordingGui.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine::gui {

// The window's back end: draws the GUI with Dear ImGui in one full-screen, borderless ImGui window,
// and records every pass through a RecordingGui, so scripts work in a window too. A control reports
// the user's input or the script's. Controls follow the GUI matrix's scale; textures its whole
// transform. The caller owns the ImGui context and its frame: a pass runs between ImGui::NewFrame
// and ImGui::Render.
class ImGuiGui final : public GuiBackend {
public:
    // Gives the renderer's texture id for a texture (ImTextureID); null when it cannot be shown.
    using TextureSource = std::function<void*(const std::shared_ptr<Texture2D>&)>;

    explicit ImGuiGui(TextureSource textures) : m_textures(std::move(textures)) {}

    RecordingGui* Recorder() override { return &m_recording; }

    void BeginPass() override;
    void EndPass() override;
    void Label(const std::string& text, const LayoutOptions& layout, const GuiState& state) override;
    bool Button(const std::string& text, const LayoutOptions& layout, const GuiState& state) override;
    std::string TextField(const std::string& value, bool multiline, const LayoutOptions& layout,
                          const GuiState& state) override;
    bool Toggle(bool value, const std::string& text, const LayoutOptions& layout,
                const GuiState& state) override;
    glm::vec2 BeginGroup(GroupKind kind, glm::vec2 scroll, const LayoutOptions& layout,
                         const GuiState& state) override;
    void EndGroup(GroupKind kind) override;
    void DrawTexture(const Rect& rect, const std::shared_ptr<Texture2D>& texture,
                     const std::shared_ptr<Material>& material, const GuiState& state) override;

private:
    // Positions are in screen pixels; ImGui places a row's items relative to the group's left edge.
    struct Group {
        GroupKind kind;
        float originX = 0;
        bool empty = true;
        std::optional<float> nextX = std::nullopt; // where a fixed-width item asked the next one to start
    };

    // Lays the next control out in its group and applies the state; After undoes the state.
    void Before(const LayoutOptions& layout, const GuiState& state);
    void After(const LayoutOptions& layout, const GuiState& state);

    RecordingGui m_recording;
    TextureSource m_textures;
    std::vector<Group> m_groups;
    // The scroll position each scroll view of the pass gave back last, by its order in the pass.
    std::vector<glm::vec2> m_scrolls;
    size_t m_scrollIndex = 0;
    int m_nextId = 0;
    float m_itemStartX = 0; // screen x of the control being drawn
};

} // namespace engine::gui
