#pragma once

#include "engine/ui/VisualElement.h"

#include <memory>
#include <string>
#include <vector>

namespace engine::ui {

// The UI of the loaded scene as a whole: the trees of its active UI documents.
class UiSystem {
public:
    // Runs the elements' scheduled actions that are due. The player calls it once per frame.
    static void Update();

    // The root of every active UI document that has one, in scene order.
    static std::vector<std::shared_ptr<VisualElement>> DocumentRoots();

    // Every element of that name, in document order over all document roots.
    static std::vector<std::shared_ptr<VisualElement>> FindAll(const std::string& name);
};

} // namespace engine::ui
