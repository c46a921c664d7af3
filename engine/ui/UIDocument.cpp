/*
 * Turns a scene field into a live element tree: Deserialize stores the path and Awake loads and
 * instantiates it, so the path must be set before Awake runs.
 */
#include "engine/ui/UIDocument.h"

#include "engine/core/Log.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/scene/GameObject.h"
#include "engine/ui/VisualTreeAsset.h"

namespace engine::ui {

QUENMARK_REGISTER_COMPONENT(UIDocument);

void UIDocument::Awake() {
    if (m_source.empty()) {
        Log::Error("The UI document on '" + gameObject().Name() +
                   "' shows nothing: its field \"source\" names no .uxml file under the assets folder.");
        return;
    }
    // LoadAsset has already logged a failure when it returns null, so the root just stays null.
    if (auto asset = VisualTreeAsset::LoadAsset(m_source))
        m_root = asset->Instantiate();
}

void UIDocument::Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) {
    m_source = fields.value("source", "");
}

} // namespace engine::ui
