#pragma once

#include "engine/ui/VisualElement.h"

namespace engine::ui {

// A viewport over content that may be larger than it; children go into the content container.
class ScrollView : public VisualElement {
public:
    ScrollView();

    VisualElement& ContentContainer() override { return *m_content; }
    const char* KindName() const override { return "ScrollView"; }

private:
    std::shared_ptr<VisualElement> m_content;
};

} // namespace engine::ui
