/*
 * Blends colours and converts them to and from JSON, reading arrays or objects and writing arrays.
 */
#include "engine/world/Color.h"

#include <stdexcept>

namespace engine {

Color Color::Lerp(const Color& a, const Color& b, float t) {
    // The factor is not clamped: from 0.2 to 0.6, 0.5 gives 0.4 and 2 gives 1.0.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

void from_json(const nlohmann::ordered_json& json, Color& color) {
    if (json.is_array()) {
        if (json.size() != 3 && json.size() != 4)
            throw std::invalid_argument("a colour is written [r, g, b] or [r, g, b, a], not " + json.dump());
        color = {json[0].get<float>(), json[1].get<float>(), json[2].get<float>(),
                 json.size() == 4 ? json[3].get<float>() : 1.0f};
        return;
    }
    if (json.is_object()) {
        // Missing channels become 0, but missing alpha becomes 1, so {} is opaque black.
        color = {json.value("r", 0.0f), json.value("g", 0.0f), json.value("b", 0.0f), json.value("a", 1.0f)};
        return;
    }
    throw std::invalid_argument(
        "a colour is written [r, g, b, a] or {\"r\": .., \"g\": .., \"b\": .., \"a\": ..}, not " +
        json.dump());
}

void to_json(nlohmann::ordered_json& json, const Color& color) {
    // Always writes four numbers, a form from_json accepts.
    json = nlohmann::ordered_json::array({color.r, color.g, color.b, color.a});
}

} // namespace engine
