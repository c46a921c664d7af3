#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Material.h"
#include "engine/world/Texture2D.h"

#include <memory>
#include <vector>

// Draws two textures over the game view as 300 x 300 squares at the screen's right edge, one under
// the other, both through one material.
class TextureOverlay : public engine::Component {
public:
    static constexpr float SquareSize = 300;

    // Passed to the drawing as it is, also when unset.
    std::shared_ptr<engine::Material> overlayMaterial;
    // The first two are drawn; further ones are ignored.
    std::vector<std::shared_ptr<engine::Texture2D>> overlayTextures;

    void DrawOverlay();

    void OnGUI() override { DrawOverlay(); }
    // "overlayMaterial": {"name": .., "color": [r, g, b, a]} or null;
    // "overlayTextures": PNG paths under the assets folder.
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;

private:
    bool m_reportedMissing = false;
};
