/*
 * Registers MeshRenderer as a scene component and fills it from scene fields. A missing key keeps
 * the member's value, while a malformed mesh or size throws with the offending JSON in the
 * message.
 */
#include "engine/world/MeshRenderer.h"

#include "engine/scene/ComponentRegistry.h"

#include <stdexcept>

namespace engine {

QUENMARK_REGISTER_COMPONENT(MeshRenderer);

void MeshRenderer::Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) {
    if (fields.contains("mesh")) {
        // A value that is not a string ends in the same throw as an unknown name.
        auto shape =
            fields["mesh"].is_string() ? Mesh::ShapeNamed(fields["mesh"].get<std::string>()) : std::nullopt;
        if (!shape)
            throw std::invalid_argument("\"mesh\" is \"cube\", \"plane\" or \"sphere\", not " +
                                        fields["mesh"].dump());
        mesh = *shape;
    }
    if (fields.contains("material"))
        material = Material::FromJson(fields["material"]);
    if (fields.contains("size")) {
        auto& size3 = fields["size"];
        // The length is tested before the elements, because indexing a const JSON array past its
        // end is undefined.
        if (!size3.is_array() || size3.size() != 3 || !size3[0].is_number() || !size3[1].is_number() ||
            !size3[2].is_number())
            throw std::invalid_argument("\"size\" is [x, y, z], not " + size3.dump());
        size = {size3[0].get<float>(), size3[1].get<float>(), size3[2].get<float>()};
    }
}

} // namespace engine
