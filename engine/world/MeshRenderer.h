#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Material.h"
#include "engine/world/Mesh.h"

#include <glm/vec3.hpp>

#include <memory>

namespace engine {

// Draws a built-in shape at its object's place, lit by the scene's lights, in its material's colour.
// Scene fields: "mesh" ("cube", "plane" or "sphere"; default cube), "material"
// ({"name": .., "color": [r, g, b, a]}; none draws white) and "size" ([x, y, z], the shape's
// extent along its object's axes; default [1, 1, 1]).
class MeshRenderer : public Component {
public:
    MeshShape mesh = MeshShape::Cube;
    std::shared_ptr<Material> material;
    glm::vec3 size{1};

    void Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) override;
};

} // namespace engine
