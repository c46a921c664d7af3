#pragma once

#include "engine/ui/TextElement.h"

#include <functional>
#include <vector>

namespace engine::ui {

class Button : public TextElement {
public:
    using TextElement::TextElement;

    // Adds a handler of the click event.
    void Clicked(std::function<void()> handler);
    // A user's click: nothing happens while the button is disabled in the hierarchy. A handler
    // that fails is reported as unhandled and the others still run.
    void Click();

    const char* KindName() const override { return "Button"; }

private:
    std::vector<std::function<void()>> m_handlers;
};

} // namespace engine::ui
