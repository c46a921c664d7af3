#pragma once

#include "engine/scene/Component.h"
#include "engine/ui/VisualElement.h"

#include <memory>

// Base of the launcher's panels: the root element of the UI document on the same object.
class UiPanelBase : public engine::Component {
public:
    std::shared_ptr<engine::ui::VisualElement> root;

    // Shown (display flex) when visible, else display none.
    static void SetElementVisible(bool visible, const std::shared_ptr<engine::ui::VisualElement>& element);

protected:
    // Takes the root of the UI document on this object; raises an error when there is no document.
    void BindRoot();
};
