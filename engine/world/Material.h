#pragma once

#include "engine/scene/Object.h"
#include "engine/world/Color.h"

#include <memory>

namespace engine {

// How a texture is drawn: a tint multiplied into its pixels. Scene fields write one as
// {"name": "Overlay", "color": [1, 1, 1, 0.8]}.
class Material : public Object {
public:
    Color color = Color::White();

    // Null for a JSON null; throws std::invalid_argument for anything else that is not a material.
    static std::shared_ptr<Material> FromJson(const nlohmann::ordered_json& json);
};

} // namespace engine
