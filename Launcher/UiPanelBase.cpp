/*
 * Looks up the UI document on the panel's own object and toggles elements through their display
 * style.
 */
#include "Launcher/UiPanelBase.h"

#include "engine/scene/GameObject.h"
#include "engine/ui/UIDocument.h"

#include <stdexcept>

void UiPanelBase::SetElementVisible(bool visible, const std::shared_ptr<engine::ui::VisualElement>& element) {
    element->SetDisplay(visible ? engine::ui::DisplayStyle::Flex : engine::ui::DisplayStyle::None);
}

// The lookup is checked before root is assigned, so a failed bind leaves the earlier root.
void UiPanelBase::BindRoot() {
    auto document = GetComponent<engine::ui::UIDocument>();
    if (!document)
        throw std::runtime_error("The object '" + gameObject().Name() + "' has no UI document to bind the panel to.");
    root = document->RootVisualElement();
}
