/*
 * A text element that differs from its base only in its kind name.
 */
#pragma once

#include "engine/ui/TextElement.h"

namespace engine::ui {

class Label : public TextElement {
public:
    using TextElement::TextElement;
    const char* KindName() const override { return "Label"; }
};

} // namespace engine::ui
