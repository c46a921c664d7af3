#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Color.h"

namespace engine {

// What the window shows of the world: the view from its object along its forward direction.
// Scene fields: "fieldOfView" (vertical, degrees, default 60), "nearClipPlane" (0.3),
// "farClipPlane" (1000), "backgroundColor" (the clear colour, default a dark blue-grey).
// The first active camera of the scene is the one drawn from.
class Camera : public Component {
public:
    float fieldOfView = 60;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    Color backgroundColor = {0.19f, 0.3f, 0.47f, 1};

    void Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) override;
};

} // namespace engine
