#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Color.h"

namespace engine {

// A light on its object; a directional light shines along its object's forward direction.
// Scene fields: "intensity" (default 1), "color" (default white).
class Light : public Component {
public:
    float intensity = 1;
    Color color = Color::White();

    void Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) override;
};

} // namespace engine
