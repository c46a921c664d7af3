/*
 * Creates the content container and hangs it under the view itself through HierarchyAdd.
 */
#include "engine/ui/ScrollView.h"

namespace engine::ui {

ScrollView::ScrollView() : m_content(std::make_shared<VisualElement>()) {
    m_content->AddToClassList("scroll-view__content");
    HierarchyAdd(m_content);
}

} // namespace engine::ui
