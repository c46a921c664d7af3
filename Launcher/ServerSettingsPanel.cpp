#include "Launcher/ServerSettingsPanel.h"

#include "engine/scene/ComponentRegistry.h"
#include "engine/ui/VisualTreeAsset.h"

QUENMARK_REGISTER_COMPONENT(ServerSettingsPanel);

void ServerSettingsPanel::Start() { ScheduleBuild(); }

void ServerSettingsPanel::Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext&) {
    if (fields.contains("rowTemplateAsset"))
        rowTemplateAsset = engine::ui::VisualTreeAsset::LoadAsset(fields["rowTemplateAsset"].get<std::string>());
}

void ServerSettingsPanel::ScheduleBuild() {
    BindRoot();
    if (!root)
        return;
    root->Schedule([this] { BuildUi(); });
}

void ServerSettingsPanel::BuildUi() {
    if (isBuilt || !root)
        return;
    rowTemplate = rowTemplateAsset;
    isBuilt = true;
}

void ServerSettingsPanel::Show() {
    if (!isBuilt)
        BuildUi();
    if (auto panel = FindPanelElement())
        SetElementVisible(true, panel);
}

void ServerSettingsPanel::Hide() {
    if (auto panel = FindPanelElement())
        SetElementVisible(false, panel);
}

std::shared_ptr<engine::ui::VisualElement> ServerSettingsPanel::FindPanelElement() {
    if (!root)
        return nullptr;
    return root->Q<engine::ui::VisualElement>(PanelElementName);
}
