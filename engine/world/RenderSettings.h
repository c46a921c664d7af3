#pragma once

#include "engine/scene/Ref.h"

namespace engine {

class Light;

// Scene-wide lighting: the ambient light's intensity and the light that stands for the sun.
class RenderSettings {
public:
    static constexpr float DefaultAmbientIntensity = 1.0f;

    static float AmbientIntensity();
    static void SetAmbientIntensity(float intensity);
    static Ref<Light> Sun();
    static void SetSun(Ref<Light> sun);
    static void Reset();
};

} // namespace engine
