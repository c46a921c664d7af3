/*
 * Answers questions about a recorded pass by scanning its flat item list in drawing order. Nesting
 * is held only in the items: `group` gives the index of the opener around an item, and EndGroup
 * markers close the groups. Scripts find a row with TopLevelGroups and hand its index to Children,
 * while Find and Shows look through the whole pass whatever the nesting. The queries change
 * nothing, and the pointers they give point into `items`, so they last only until that vector
 * changes.
 */
#include "engine/gui/GuiPass.h"

namespace engine::gui {

// A value outside the enum gives "?" rather than null, so the result can be appended to a string.
const char* GuiItemKindName(GuiItemKind kind) {
    switch (kind) {
    case GuiItemKind::Label:
        return "Label";
    case GuiItemKind::Button:
        return "Button";
    case GuiItemKind::TextField:
        return "TextField";
    case GuiItemKind::TextArea:
        return "TextArea";
    case GuiItemKind::Toggle:
        return "Toggle";
    case GuiItemKind::BeginHorizontal:
        return "BeginHorizontal";
    case GuiItemKind::BeginVertical:
        return "BeginVertical";
    case GuiItemKind::BeginScrollView:
        return "BeginScrollView";
    case GuiItemKind::EndGroup:
        return "EndGroup";
    case GuiItemKind::Texture:
        return "Texture";
    }
    return "?";
}

namespace {

bool IsField(GuiItemKind kind) {
    return kind == GuiItemKind::TextField || kind == GuiItemKind::TextArea;
}

bool IsGroup(GuiItemKind kind) {
    return kind == GuiItemKind::BeginHorizontal || kind == GuiItemKind::BeginVertical ||
           kind == GuiItemKind::BeginScrollView;
}

} // namespace

// Fields match by the label drawn before them, since their own text is the value and changes as
// the user types. The text must match exactly.
const GuiItem* GuiPass::Find(GuiItemKind kind, const std::string& text, size_t index) const {
    for (auto& item : items) {
        if (item.kind != kind || (IsField(kind) ? item.label : item.text) != text)
            continue;
        // Counts down over the matches: with index 1 the first match compares 1 and leaves 0, and
        // the second is returned.
        if (index-- == 0)
            return &item;
    }
    return nullptr;
}

std::vector<const GuiItem*> GuiPass::All(GuiItemKind kind) const {
    std::vector<const GuiItem*> found;
    for (auto& item : items)
        if (item.kind == kind)
            found.push_back(&item);
    return found;
}

// A nested group counts as one child, its opener, because the items inside it carry the nested
// opener's index. An EndGroup carries the index of the group it closes, so it has to be left out
// by kind.
std::vector<const GuiItem*> GuiPass::Children(size_t groupIndex) const {
    std::vector<const GuiItem*> children;
    for (auto& item : items)
        if (item.group == static_cast<int>(groupIndex) && item.kind != GuiItemKind::EndGroup)
            children.push_back(&item);
    return children;
}

// Gives indices rather than pointers because Children takes an index.
std::vector<size_t> GuiPass::TopLevelGroups() const {
    std::vector<size_t> groups;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].group == -1 && IsGroup(items[i].kind))
            groups.push_back(i);
    return groups;
}

// A case-sensitive substring search, so "Conn" finds "Connect". An empty text matches the first
// item of these kinds. For a field this looks at its value, not its label.
bool GuiPass::Shows(const std::string& text) const {
    for (auto& item : items) {
        bool hasText = item.kind == GuiItemKind::Label || item.kind == GuiItemKind::Button ||
                       item.kind == GuiItemKind::Toggle || IsField(item.kind);
        if (hasText && item.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string GuiPass::Describe() const {
    std::string text;
    int depth = 0;
    for (auto& item : items) {
        if (item.kind == GuiItemKind::EndGroup) {
            // Needs balanced groups: a depth below zero would become a huge indent once cast to
            // size_t.
            --depth;
            continue;
        }
        // The opener is written before the depth grows, so it lines up with its siblings and its
        // contents sit two spaces further in.
        text += std::string(static_cast<size_t>(depth) * 2, ' ') + GuiItemKindName(item.kind);
        if (IsField(item.kind))
            text += " after \"" + item.label + "\": \"" + item.text + "\"";
        else if (item.kind == GuiItemKind::Toggle)
            text += " \"" + item.text + "\" " + (item.value ? "on" : "off");
        else if (item.kind == GuiItemKind::Texture)
            text +=
                " " + (item.texture->Name().empty() ? std::string("(made in code)") : item.texture->Name());
        else if (!IsGroup(item.kind))
            text += " \"" + item.text + "\"";
        if (!item.state.enabled)
            text += " disabled";
        text += "\n";
        if (IsGroup(item.kind))
            ++depth;
    }
    return text;
}

} // namespace engine::gui
