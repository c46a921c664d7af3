/*
 * Gathers the element trees of the scene's active UI documents, then runs their due actions or
 * searches them by name. Update and FindAll both start from DocumentRoots, which looks through the
 * scene anew on each call, so a document that is disabled or has no root drops out of both at
 * once.
 */
#include "engine/ui/UiSystem.h"

#include "engine/core/Time.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/UIDocument.h"

namespace engine::ui {

std::vector<std::shared_ptr<VisualElement>> UiSystem::DocumentRoots() {
    std::vector<std::shared_ptr<VisualElement>> roots;
    for (auto& object : SceneManager::Objects())
        for (auto& component : object->Components())
            if (auto document = std::dynamic_pointer_cast<UIDocument>(component);
                document && document->IsActiveAndEnabled() && document->RootVisualElement())
                roots.push_back(document->RootVisualElement());
    return roots;
}

void UiSystem::Update() {
    int64_t frame = Time::FrameCount();
    for (auto& root : DocumentRoots()) {
        // Actions run only after the walk has ended, since they may change the tree. The shared
        // pointers keep the collected elements alive even if an earlier action removes them.
        std::vector<std::shared_ptr<VisualElement>> due;
        root->Walk([&](VisualElement& element) {
            if (element.HasActionsDueAt(frame))
                due.push_back(element.shared_from_this());
        });
        // An earlier action may have taken an element out of the tree; it then waits until it is back.
        for (auto& element : due)
            if (element == root || root->IsAncestorOf(*element))
                element->RunActionsDueAt(frame);
    }
}

std::vector<std::shared_ptr<VisualElement>> UiSystem::FindAll(const std::string& name) {
    std::vector<std::shared_ptr<VisualElement>> found;
    for (auto& root : DocumentRoots())
        root->Walk([&](VisualElement& element) {
            if (element.Name() == name)
                found.push_back(element.shared_from_this());
        });
    return found;
}

} // namespace engine::ui
