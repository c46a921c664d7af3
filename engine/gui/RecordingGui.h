#pragma once

#include "engine/gui/GuiBackend.h"
#include "engine/gui/GuiPass.h"

#include <deque>
#include <string>

namespace engine::gui {

// The back end of tests and headless runs: it keeps what each pass drew, and plays input queued
// by a test or a script into the next pass. Input is addressed as a user sees the screen: a
// button or toggle by its caption, a text field or area by the label drawn before it; `index`
// picks the index-th such control (from 0) when several match. Input that finds no control in
// the next pass is dropped with a warning in the log.
class RecordingGui final : public GuiBackend {
public:
    // The back end GUI uses unless a front end installs its own.
    static RecordingGui& Default();

    // A click on a button, or a flip of a toggle, in the next pass.
    void QueueClick(std::string caption, size_t index = 0);
    // An edit of a text field or area in the next pass: its value becomes `text`.
    void QueueEdit(std::string label, std::string text, size_t index = 0);
    bool HasQueuedInput() const { return !m_queued.empty() || !m_next.empty(); }

    // The last finished pass; empty before the first.
    const GuiPass& LastPass() const { return m_last; }
    int64_t PassCount() const { return m_passCount; }
    // Forgets the passes and the queued input (test set-up).
    void Reset();
    // The item recorded last in the running pass, for a back end that records through this one.
    GuiItem& CurrentItem() { return m_current.items.back(); }

    RecordingGui* Recorder() override { return this; }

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
    struct Input {
        bool click = true; // else an edit
        std::string address;
        size_t index = 0;
        std::string text;
        bool delivered = false;
    };

    GuiItem& Add(GuiItemKind kind, const LayoutOptions& layout, const GuiState& state);
    // The queued input aimed at the item just added, which counts as the n-th of its address.
    Input* InputFor(const GuiItem& item, bool click);

    GuiPass m_current;
    GuiPass m_last;
    int64_t m_passCount = 0;
    std::vector<int> m_groups;
    std::string m_lastLabel;
    std::deque<Input> m_queued; // for the next pass
    std::deque<Input> m_next;   // for the pass that runs now
};

} // namespace engine::gui
