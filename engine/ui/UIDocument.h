#pragma once

#include "engine/scene/Component.h"
#include "engine/ui/VisualElement.h"

#include <memory>
#include <string>

namespace engine::ui {

// Shows a UI document on its object. Scene field "source": the document's path under the assets
// folder, e.g. "UI/Launcher.uxml". The tree is made when the component wakes.
class UIDocument : public Component {
public:
    const std::string& Source() const { return m_source; }
    void SetSource(std::string source) { m_source = std::move(source); }

    // Null until the component has woken, and when its document could not be read.
    std::shared_ptr<VisualElement> RootVisualElement() const { return m_root; }

    void Awake() override;
    void Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) override;

private:
    std::string m_source;
    std::shared_ptr<VisualElement> m_root;
};

} // namespace engine::ui
