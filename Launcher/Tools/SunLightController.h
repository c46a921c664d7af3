#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Color.h"
#include "engine/world/Light.h"

// Lights the scene from the sun's elevation: its object's forward direction is the direction the
// sunlight travels. Drives one light's intensity and colour and the scene's ambient intensity.
class SunLightController : public engine::Component {
public:
    // When unset, the light on the same object is taken at the next update.
    engine::Ref<engine::Light> sunLight;
    float maxIntensity = 5.0f;
    engine::Color highSunColor; // with the sun high, and far below the horizon
    engine::Color horizonColor; // with the sun at the horizon

    void UpdateSunLight();

    void Update() override { UpdateSunLight(); }
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;

private:
    bool m_reportedNoLight = false;
};
