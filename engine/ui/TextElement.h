/*
 * Stores one string and reports it as the shown text, which Button and Label inherit.
 */
#pragma once

#include "engine/ui/VisualElement.h"

namespace engine::ui {

// An element that shows a text.
class TextElement : public VisualElement {
public:
    using VisualElement::VisualElement;

    const std::string& Text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

    // An empty text still comes back as a set optional, not as nullopt.
    std::optional<std::string> ShownText() const override { return m_text; }
    const char* KindName() const override { return "TextElement"; }

private:
    std::string m_text;
};

} // namespace engine::ui
