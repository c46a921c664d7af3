/*
 * Registers Camera as a scene component and reads its fields; a missing key leaves the member as
 * it was, and a value of the wrong type throws.
 */
#include "engine/world/Camera.h"

#include "engine/scene/ComponentRegistry.h"

namespace engine {

QUENMARK_REGISTER_COMPONENT(Camera);

void Camera::Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) {
    fieldOfView = fields.value("fieldOfView", fieldOfView);
    nearClipPlane = fields.value("nearClipPlane", nearClipPlane);
    farClipPlane = fields.value("farClipPlane", farClipPlane);
    if (fields.contains("backgroundColor"))
        backgroundColor = fields["backgroundColor"].get<Color>();
}

} // namespace engine
