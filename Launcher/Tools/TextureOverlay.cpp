/*
 * Draws from the component's fields in each GUI pass, after a single warning when fewer than two
 * textures are listed. Deserialize fills those fields and loads the textures, so the drawing does
 * no loading itself.
 */
#include "Launcher/Tools/TextureOverlay.h"

#include "engine/core/Log.h"
#include "engine/gui/GUI.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/scene/GameObject.h"
#include "engine/world/Screen.h"

#include <stdexcept>

using engine::gui::GUI;

QUENMARK_REGISTER_COMPONENT(TextureOverlay);

namespace {

// The left edge of a square that touches the screen's right edge; not clamped, so a narrow
// screen shows it partly off its left edge.
float RightEdgeX() {
    return static_cast<float>(engine::Screen::Width() - static_cast<int>(TextureOverlay::SquareSize));
}

} // namespace

void TextureOverlay::DrawOverlay() {
    // Tested before the early returns, so an empty list is reported too. The flag is not reset,
    // which keeps the warning from repeating with each pass.
    if (overlayTextures.size() < 2 && !m_reportedMissing) {
        engine::Log::Warning("The texture overlay on '" + gameObject().Name() + "' has " +
                             std::to_string(overlayTextures.size()) +
                             " of the 2 textures it draws: list two PNG files in its overlayTextures field.");
        m_reportedMissing = true;
    }
    if (overlayTextures.empty())
        return;
    GUI::DrawTexture({RightEdgeX(), -2, SquareSize, SquareSize}, overlayTextures[0], overlayMaterial);
    if (overlayTextures.size() < 2)
        return;
    // The first square spans y from -2 to 298, so this one leaves a gap of 4 below it.
    GUI::DrawTexture({RightEdgeX(), 302, SquareSize, SquareSize}, overlayTextures[1], overlayMaterial);
}

void TextureOverlay::Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext&) {
    if (fields.contains("overlayMaterial"))
        overlayMaterial = engine::Material::FromJson(fields["overlayMaterial"]);
    // The old list goes even when the field is absent, so absence means no textures.
    overlayTextures.clear();
    auto textures = fields.value("overlayTextures", nlohmann::ordered_json::array());
    if (!textures.is_array())
        throw std::invalid_argument("overlayTextures is written as a list of PNG paths, not " +
                                    textures.dump());
    // A null path keeps its place as a null texture, so the entries after it do not move up.
    for (auto& path : textures)
        overlayTextures.push_back(path.is_null() ? nullptr
                                                 : engine::Texture2D::LoadAsset(path.get<std::string>()));
}
