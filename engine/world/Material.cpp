/*
 * Builds a Material from the JSON of a scene field. A null gives no material, a non-object throws,
 * and an object may leave out either field and get its default.
 */
#include "engine/world/Material.h"

#include <stdexcept>

namespace engine {

std::shared_ptr<Material> Material::FromJson(const nlohmann::ordered_json& json) {
    if (json.is_null())
        return nullptr;
    if (!json.is_object())
        throw std::invalid_argument("a material is written {\"name\": .., \"color\": [r, g, b, a]}, not " +
                                    json.dump());
    auto material = std::make_shared<Material>();
    material->SetName(json.value("name", "Material"));
    if (json.contains("color"))
        material->color = json["color"].get<Color>();
    return material;
}

} // namespace engine
