/*
 * Each update takes the sine of the sun's elevation and derives two curves from it: one raises the
 * light's intensity and lowers the ambient as the sun climbs, the other mixes in the horizon
 * colour. The light is looked up until one is found and then kept in sunLight; without one the
 * update ends before it changes any lighting.
 */
#include "Launcher/Tools/SunLightController.h"

#include "engine/core/Log.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/Scene.h"
#include "engine/world/RenderSettings.h"

#include <glm/geometric.hpp>

#include <cmath>

QUENMARK_REGISTER_COMPONENT(SunLightController);

namespace {

float Clamp01(float x) {
    if (x < 0)
        return 0;
    if (x > 1)
        return 1;
    return x;
}

float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

} // namespace

void SunLightController::UpdateSunLight() {
    if (!sunLight)
        sunLight = GetComponent<engine::Light>();
    if (!sunLight) {
        if (!m_reportedNoLight)
            engine::Log::Warning(
                "The sun-light controller on '" + gameObject().Name() +
                "' has no light to drive: set its sunLight field or add a Light to the object.");
        m_reportedNoLight = true;
        return;
    }

    // The sine of the sun's elevation: -forward points from the scene towards the sun.
    float e = glm::dot(-transform().Forward(), glm::vec3(0, 1, 0));
    // Full from e = 0.1 upwards and zero from e = -0.9 down; on the horizon 0.9 to the fifth gives
    // about 0.59.
    float p = Clamp01(std::pow(Clamp01(e + 0.9f), 5.0f));

    // Weights towards the horizon colour: from above, full from e = 0.1 down to the horizon;
    // from below, fading out as the sun sinks.
    float s = e >= 0 ? 1 - Clamp01(e) : 0;
    float o = Clamp01(s / 0.9f);
    // Smoothstep, then the fifth power, keeps the tint near the horizon: e = 0.55 gives o = 0.5
    // and a weight of about 0.03.
    float u = std::pow(o * o * (3 - 2 * o), 5.0f);
    float t = -e >= 0 ? 1 - Clamp01(-e) : 0;
    float v = std::pow(t, 5.0f);

    sunLight->intensity = Lerp(0.1f, maxIntensity, p);
    // At e = 0 both weights are 1, so their sum needs the clamp.
    sunLight->color = engine::Color::Lerp(highSunColor, horizonColor, Clamp01(u + v));
    engine::RenderSettings::SetAmbientIntensity(Lerp(2.5f, 1.0f, p));
}

void SunLightController::Deserialize(const nlohmann::ordered_json& fields,
                                     engine::SceneLoadContext& context) {
    if (fields.contains("sunLight"))
        sunLight = context.Resolve<engine::Light>(fields["sunLight"]);
    maxIntensity = fields.value("maxIntensity", maxIntensity);
    if (fields.contains("highSunColor"))
        highSunColor = fields["highSunColor"].get<engine::Color>();
    if (fields.contains("horizonColor"))
        horizonColor = fields["horizonColor"].get<engine::Color>();
}
