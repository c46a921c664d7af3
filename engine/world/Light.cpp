/*
 * Registers Light as a component and reads its scene fields, keeping the current value of a field
 * that is absent.
 */
#include "engine/world/Light.h"

#include "engine/scene/ComponentRegistry.h"

namespace engine {

QUENMARK_REGISTER_COMPONENT(Light);

void Light::Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) {
    intensity = fields.value("intensity", intensity);
    if (fields.contains("color"))
        color = fields["color"].get<Color>();
}

} // namespace engine
