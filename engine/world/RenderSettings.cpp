/*
 * Holds the scene-wide light settings in file-level variables behind static accessors; Reset
 * restores the default intensity and empties the sun reference.
 */
#include "engine/world/RenderSettings.h"

#include "engine/world/Light.h"

namespace engine {

namespace {
float s_ambientIntensity = RenderSettings::DefaultAmbientIntensity;
// Empty until SetSun is called, so readers have to expect no sun.
Ref<Light> s_sun;
} // namespace

float RenderSettings::AmbientIntensity() {
    return s_ambientIntensity;
}
void RenderSettings::SetAmbientIntensity(float intensity) {
    s_ambientIntensity = intensity;
}
Ref<Light> RenderSettings::Sun() {
    return s_sun;
}
void RenderSettings::SetSun(Ref<Light> sun) {
    s_sun = std::move(sun);
}

void RenderSettings::Reset() {
    s_ambientIntensity = DefaultAmbientIntensity;
    s_sun = {};
}

} // namespace engine
