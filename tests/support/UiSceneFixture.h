#pragma once

#include "engine/ui/UIDocument.h"
#include "engine/ui/VisualElement.h"
#include "tests/support/EngineFixture.h"

#include <memory>
#include <string>

namespace testing_support {

// An engine fixture whose scene shows one UI document, written into the fixture's assets folder.
class UiSceneFixture : public EngineFixture {
protected:
    // Writes the document as assets/UI/<file>, a scene "UiTest" with one object "Screen" carrying a
    // UIDocument of it, and loads that scene. Returns the document's root (null when unreadable).
    std::shared_ptr<engine::ui::VisualElement> LoadUi(const std::string& uxml,
                                                      const std::string& file = "Screen.uxml");

    engine::ui::UIDocument& Document();
};

} // namespace testing_support
