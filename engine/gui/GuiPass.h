#pragma once

#include "engine/gui/GuiBackend.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine::gui {

enum class GuiItemKind {
    Label,
    Button,
    TextField,
    TextArea,
    Toggle,
    BeginHorizontal,
    BeginVertical,
    BeginScrollView,
    EndGroup,
    Texture,
};

const char* GuiItemKindName(GuiItemKind kind);

// One thing a GUI pass drew, as the recording back end saw it.
struct GuiItem {
    GuiItemKind kind = GuiItemKind::Label;
    // Labels, buttons, toggles: the caption. Text fields and areas: the value as drawn.
    std::string text;
    // Text fields and areas: the text of the last label drawn before them in the pass, by which
    // scripts find them.
    std::string label;
    bool value = false;  // toggles: the value as drawn
    glm::vec2 scroll{0}; // scroll views: the position as drawn
    Rect rect;           // textures: the rectangle asked for, in GUI units
    // Where a window back end placed the control, in screen pixels; empty for the recording alone.
    Rect screenRect;
    std::shared_ptr<Texture2D> texture;
    std::shared_ptr<Material> material;
    LayoutOptions layout;
    GuiState state;
    // Index of the item that opened the innermost group holding this one; -1 at the top level.
    int group = -1;
    // The user's input on it in this pass: a click, an edit (a toggle's flip is a click).
    bool clicked = false;
    std::optional<std::string> edited;
};

// Everything one GUI pass drew, in drawing order.
struct GuiPass {
    int64_t frame = 0;
    std::vector<GuiItem> items;

    // The index-th item (from 0) of the kind whose text, or for fields whose label, is `text`;
    // null when there is none.
    const GuiItem* Find(GuiItemKind kind, const std::string& text, size_t index = 0) const;
    std::vector<const GuiItem*> All(GuiItemKind kind) const;
    // The items directly inside the group opened by items[groupIndex].
    std::vector<const GuiItem*> Children(size_t groupIndex) const;
    // The group-opening items at the top level, in order: the rows of a panel.
    std::vector<size_t> TopLevelGroups() const;
    // Whether a label, button, toggle or field shows text containing `text`.
    bool Shows(const std::string& text) const;
    // One line per item, indented by group ("Button \"Connect\" disabled"), for failure messages.
    std::string Describe() const;
};

} // namespace engine::gui
