#pragma once

#include "Launcher/UiPanelBase.h"

#include <memory>

namespace engine::ui {
class VisualTreeAsset;
}

// The settings screen for the server list.
class ServerSettingsPanel : public UiPanelBase {
public:
    static constexpr const char* PanelElementName = "server-settings-panel";

    void ScheduleBuild();
    void BuildUi();
    void Show();
    void Hide();
    std::shared_ptr<engine::ui::VisualElement> FindPanelElement();

    void Start() override;
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;

    std::shared_ptr<engine::ui::VisualTreeAsset> rowTemplate;
    bool isBuilt = false;
    std::shared_ptr<engine::ui::VisualTreeAsset> rowTemplateAsset;
};
