/*
 * Keeps each pass as a list of items and plays queued clicks and edits into it, so the GUI can be
 * driven without a window. Input queued by a script waits for the next BeginPass; during that pass
 * each matching control takes its input as it is drawn, and EndPass logs what found no control.
 * The finished pass then becomes the last one. Items are linked to their groups by index through a
 * stack of open openers.
 */
#include "engine/gui/RecordingGui.h"

#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine::gui {

namespace {

bool TakesClicks(GuiItemKind kind) {
    return kind == GuiItemKind::Button || kind == GuiItemKind::Toggle;
}
bool TakesEdits(GuiItemKind kind) {
    return kind == GuiItemKind::TextField || kind == GuiItemKind::TextArea;
}

// Index 0 is left unsaid: "Connect" in quotes for the first control, and the same followed by #1
// for the second.
std::string Addressed(const std::string& address, size_t index) {
    return "\"" + address + "\"" + (index > 0 ? " #" + std::to_string(index) : "");
}

} // namespace

// One shared recording, created at the first call and kept until the program ends.
RecordingGui& RecordingGui::Default() {
    static RecordingGui recording;
    return recording;
}

// `index` counts buttons and toggles together: if a button and then a toggle both read "OK", index
// 1 is the toggle.
void RecordingGui::QueueClick(std::string caption, size_t index) {
    m_queued.push_back({true, std::move(caption), index, {}, false});
}

// The label is that of the last one drawn before the field, so two fields after the label
// "Address" are index 0 and index 1.
void RecordingGui::QueueEdit(std::string label, std::string text, size_t index) {
    m_queued.push_back({false, std::move(label), index, std::move(text), false});
}

// Input that was queued but not yet delivered is dropped too, without a warning.
void RecordingGui::Reset() {
    m_current = {};
    m_last = {};
    m_passCount = 0;
    m_groups.clear();
    m_lastLabel.clear();
    m_queued.clear();
    m_next.clear();
}

void RecordingGui::BeginPass() {
    m_current = {};
    m_current.frame = Time::FrameCount();
    m_groups.clear();
    m_lastLabel.clear();
    // Moved out of the queue, so input queued while this pass runs waits for the next one. The
    // clear afterwards makes sure the moved-from queue is empty.
    m_next = std::move(m_queued);
    m_queued.clear();
}

// Input lives for one pass only: what was not delivered is reported and dropped, not tried again.
// The warnings come before m_current is moved away, because they describe it.
void RecordingGui::EndPass() {
    for (auto& input : m_next)
        if (!input.delivered)
            Log::Warning(std::string(input.click ? "A click on the GUI button or toggle "
                                                 : "An edit of the GUI field after ") +
                         Addressed(input.address, input.index) +
                         " was dropped: the GUI pass drew no such control. The pass drew:\n" +
                         m_current.Describe());
    m_next.clear();
    m_last = std::move(m_current);
    m_current = {};
    ++m_passCount;
}

// The reference points into a growing vector, so it holds only until the next Add. The group is
// the innermost one open at this moment, which is why callers change the stack before or after
// this call on purpose.
GuiItem& RecordingGui::Add(GuiItemKind kind, const LayoutOptions& layout, const GuiState& state) {
    auto& item = m_current.items.emplace_back();
    item.kind = kind;
    item.layout = layout;
    item.state = state;
    item.group = m_groups.empty() ? -1 : m_groups.back();
    return item;
}

// Expects `item` to be the newest one in the pass, with its text or label already filled in. Gives
// the first undelivered input that matches, or null, so a control takes at most one input per
// pass.
RecordingGui::Input* RecordingGui::InputFor(const GuiItem& item, bool click) {
    if (m_next.empty())
        return nullptr;
    const std::string& address = click ? item.text : item.label;
    size_t occurrence = 0;
    // Leaves out the last item, which is the one being asked about. Two earlier fields with the
    // same label give occurrence 2, matching an input queued with index 2.
    for (size_t i = 0; i + 1 < m_current.items.size(); ++i) {
        auto& earlier = m_current.items[i];
        if (click ? TakesClicks(earlier.kind) && earlier.text == address
                  : TakesEdits(earlier.kind) && earlier.label == address)
            ++occurrence;
    }
    for (auto& input : m_next) {
        if (input.delivered || input.click != click || input.address != address || input.index != occurrence)
            continue;
        // Marked even when the control turns out to be disabled, so EndPass does not report the
        // same input a second time.
        input.delivered = true;
        if (!item.state.enabled) {
            Log::Warning("The GUI control " + Addressed(address, occurrence) +
                         " was disabled when the scripted input reached it; nothing happened.");
            return nullptr;
        }
        return &input;
    }
    return nullptr;
}

void RecordingGui::Label(const std::string& text, const LayoutOptions& layout, const GuiState& state) {
    Add(GuiItemKind::Label, layout, state).text = text;
    // Kept across group borders, so a label in one group can still name a field drawn in the next.
    m_lastLabel = text;
}

bool RecordingGui::Button(const std::string& text, const LayoutOptions& layout, const GuiState& state) {
    auto& item = Add(GuiItemKind::Button, layout, state);
    // Has to be set before InputFor, which looks the control up by this text.
    item.text = text;
    item.clicked = InputFor(item, true) != nullptr;
    return item.clicked;
}

std::string RecordingGui::TextField(const std::string& value, bool multiline, const LayoutOptions& layout,
                                    const GuiState& state) {
    auto& item = Add(multiline ? GuiItemKind::TextArea : GuiItemKind::TextField, layout, state);
    item.text = value;
    item.label = m_lastLabel;
    // An edit to an empty string, or to the value already there, still counts as an edit, because
    // `edited` is then set.
    if (auto* input = InputFor(item, false))
        item.edited = input->text;
    return item.edited.value_or(value);
}

bool RecordingGui::Toggle(bool value, const std::string& text, const LayoutOptions& layout,
                          const GuiState& state) {
    auto& item = Add(GuiItemKind::Toggle, layout, state);
    item.text = text;
    // Keeps the value from before the click; the flipped one is only returned, for the caller to
    // store.
    item.value = value;
    item.clicked = InputFor(item, true) != nullptr;
    return item.clicked ? !value : value;
}

glm::vec2 RecordingGui::BeginGroup(GroupKind kind, glm::vec2 scroll, const LayoutOptions& layout,
                                   const GuiState& state) {
    auto itemKind = kind == GroupKind::Horizontal ? GuiItemKind::BeginHorizontal
                    : kind == GroupKind::Vertical ? GuiItemKind::BeginVertical
                                                  : GuiItemKind::BeginScrollView;
    // Added before the push, so the opener belongs to the outer group and not to itself.
    Add(itemKind, layout, state).scroll = scroll;
    // The index of the opener just added: 2 when it is the third item of the pass.
    m_groups.push_back(static_cast<int>(m_current.items.size()) - 1);
    return scroll;
}

void RecordingGui::EndGroup(GroupKind kind) {
    // Add would give the marker the outer group, so the opener's index is saved before the pop and
    // written over it. The marker thus names the group it closes.
    int opener = m_groups.empty() ? -1 : m_groups.back();
    if (!m_groups.empty())
        m_groups.pop_back();
    auto& item = Add(GuiItemKind::EndGroup, {}, {});
    item.group = opener;
}

// The item shares ownership of the texture and material, so they stay alive as long as a recorded
// pass holds them.
void RecordingGui::DrawTexture(const Rect& rect, const std::shared_ptr<Texture2D>& texture,
                               const std::shared_ptr<Material>& material, const GuiState& state) {
    auto& item = Add(GuiItemKind::Texture, {}, state);
    item.rect = rect;
    item.texture = texture;
    item.material = material;
}

} // namespace engine::gui
