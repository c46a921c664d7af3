#pragma once

#include <nlohmann/json.hpp>

namespace engine {

// A colour of four 32-bit channels, each normally from 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    static constexpr Color White() { return {1, 1, 1, 1}; }
    static constexpr Color Black() { return {0, 0, 0, 1}; }

    // Channel by channel: a at t = 0, b at t = 1; t is not clamped.
    static Color Lerp(const Color& a, const Color& b, float t);

    bool operator==(const Color&) const = default;
};

// Scene files write a colour as [r, g, b, a] (alpha may be left out: 1) or {"r": .., "g": .., ...}.
void from_json(const nlohmann::ordered_json& json, Color& color);
void to_json(nlohmann::ordered_json& json, const Color& color);

} // namespace engine
