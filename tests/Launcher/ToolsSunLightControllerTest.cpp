/*
 * Checks how a controller turns the orientation of its own object into the intensity and colour of
 * a light and into the global ambient intensity. The fixture puts one object with a light and a
 * controller into the active scene; tests tilt it with Elevate and then either call UpdateSunLight
 * directly or step a frame. The light reference starts unset, and several tests depend on that to
 * see it filled in, kept or replaced. The last test builds the same setup from a scene file.
 */
#include "Launcher/Tools/SunLightController.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/Transform.h"
#include "engine/world/RenderSettings.h"
#include "tests/support/EngineFixture.h"

#include <cmath>

using namespace engine;
using testing_support::WriteFile;

namespace {

// The two colours differ in all four channels, alpha included, so a channel that was skipped or
// mixed up would show.
const Color HighSun{1.0f, 0.9f, 0.8f, 1.0f};
const Color Horizon{0.6f, 0.4f, 0.1f, 0.5f};

// Tolerances for values given to six significant digits, computed from an orientation in floats.
void ExpectClose(float actual, float expected, const std::string& what) {
    // The tolerance is relative with a floor: an expected 5 allows 0.0001, while an expected 0
    // still allows 0.000001 instead of demanding an exact match.
    EXPECT_NEAR(actual, expected, std::max(2e-5f * std::abs(expected), 1e-6f)) << what;
}

class SunLightControllerTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        sun = std::make_shared<GameObject>("Sun");
        light = sun->AddComponent<Light>();
        controller = sun->AddComponent<SunLightController>();
        controller->highSunColor = HighSun;
        controller->horizonColor = Horizon;
        // The object has to be in the active scene for StepFrame to reach the controller.
        SceneManager::SetActiveScene(Scene{"Sun", {sun}});
    }

    // Turns the sun object so that the sine of the sun's elevation is e: its forward direction
    // then points down by e.
    static void Elevate(GameObject& object, float e) {
        // e must lie within -1 to 1, the domain of asin. For example 0.5 gives a pitch of 30
        // degrees and 1 gives 90; the turn of 30 degrees about the vertical axis leaves the
        // elevation as it is.
        object.transform().SetLocalEulerAngles({glm::degrees(std::asin(e)), 30, 0});
    }

    std::shared_ptr<GameObject> sun;
    std::shared_ptr<Light> light;
    std::shared_ptr<SunLightController> controller;
};

TEST_F(SunLightControllerTest, TheDefaultsAreAMaximumOf5AndBlackColours) {
    SunLightController fresh;
    EXPECT_EQ(fresh.maxIntensity, 5.0f);
    EXPECT_EQ(fresh.highSunColor, (Color{0, 0, 0, 0}));
    EXPECT_EQ(fresh.horizonColor, (Color{0, 0, 0, 0}));
    EXPECT_FALSE(fresh.sunLight);
}

TEST_F(SunLightControllerTest, IntensityColourAndAmbientFollowTheSunsElevation) {
    struct Case {
        float e, intensity, k, ambient;
    };
    // The rows follow simple curves at the default maximum of 5. From e = -0.9 to 0.1 the
    // intensity is 0.1 + 4.9 * (0.9 + e)^5: at e = 0 that is 0.1 + 4.9 * 0.59049 = 2.9934. Below
    // the horizon k is (1 + e)^5, so -0.5 gives 0.03125. Ambient rises linearly from 1 to 2.5 as
    // the intensity falls from 5 to 0.1.
    const Case cases[] = {
        {1.0f, 5.0f, 0, 1.0f},
        {0.5f, 5.0f, 0.0673453f, 1.0f},
        {0.2f, 5.0f, 0.839896f, 1.0f},
        {0.1f, 5.0f, 1, 1.0f},
        {0.05f, 3.89153f, 1, 1.33933f},
        {0.0f, 2.99340f, 1, 1.61427f},
        {-0.05f, 2.27416f, 0.773781f, 1.83444f},
        {-0.1f, 1.70563f, 0.590490f, 2.00848f},
        {-0.5f, 0.150176f, 0.03125f, 2.48464f},
        {-0.9f, 0.1f, 0.0000100f, 2.5f},
        {-1.0f, 0.1f, 0, 2.5f},
    };
    for (auto& c : cases) {
        std::string what = "e = " + std::to_string(c.e);
        Elevate(*sun, c.e);
        controller->UpdateSunLight();
        ExpectClose(light->intensity, c.intensity, what + ": intensity");
        ExpectClose(RenderSettings::AmbientIntensity(), c.ambient, what + ": ambient");
        // Each channel is the high-sun colour moved by k towards the horizon colour.
        ExpectClose(light->color.r, HighSun.r + (Horizon.r - HighSun.r) * c.k, what + ": red");
        ExpectClose(light->color.g, HighSun.g + (Horizon.g - HighSun.g) * c.k, what + ": green");
        ExpectClose(light->color.b, HighSun.b + (Horizon.b - HighSun.b) * c.k, what + ": blue");
        ExpectClose(light->color.a, HighSun.a + (Horizon.a - HighSun.a) * c.k, what + ": alpha");
    }
}

TEST_F(SunLightControllerTest, EveryFrameRecomputesFromTheCurrentOrientation) {
    Elevate(*sun, 0);
    StepFrame();
    ExpectClose(light->intensity, 2.99340f, "at the horizon");
    Elevate(*sun, 1);
    StepFrame();
    // Exact comparison works at this end: the intensity has reached its maximum, and with k at 0
    // the colour is the high-sun colour itself.
    EXPECT_EQ(light->intensity, 5.0f);
    EXPECT_EQ(light->color, HighSun);
    EXPECT_EQ(RenderSettings::AmbientIntensity(), 1.0f);
}

TEST_F(SunLightControllerTest, TheControllersOwnObjectGivesTheElevationWhereverTheLightIs) {
    auto lamp = std::make_shared<GameObject>("Lamp");
    auto lampLight = lamp->AddComponent<Light>();
    // The two objects point opposite ways, so the result tells whose orientation counted: the
    // lamp's would give 5, the sun's gives 0.1.
    Elevate(*lamp, 1.0f);
    Elevate(*sun, -1.0f);
    controller->sunLight = lampLight;
    controller->UpdateSunLight();
    EXPECT_EQ(lampLight->intensity, 0.1f) << "the sun object points up: the sun is below";
    // 1.0 is the intensity of a light that nobody has set.
    EXPECT_EQ(light->intensity, 1.0f) << "the light on the controller's object is not touched";
}

TEST_F(SunLightControllerTest, AnUnsetLightIsTakenFromTheSameObjectOnceAndKept) {
    Elevate(*sun, 1.0f);
    ASSERT_FALSE(controller->sunLight);
    StepFrame();
    EXPECT_EQ(controller->sunLight.Get(), light);
    EXPECT_EQ(light->intensity, 5.0f);
    // A second light on the same object would reveal a controller that looks its light up again
    // each frame; the reference must stay on the first.
    auto second = sun->AddComponent<Light>();
    Elevate(*sun, -1.0f);
    StepFrame();
    EXPECT_EQ(controller->sunLight.Get(), light);
    EXPECT_EQ(light->intensity, 0.1f);
    EXPECT_EQ(second->intensity, 1.0f);
}

TEST_F(SunLightControllerTest, ALightWhoseObjectWasDestroyedIsReplacedByTheOwnObjectsLight) {
    auto lamp = std::make_shared<GameObject>("Lamp");
    controller->sunLight = lamp->AddComponent<Light>();
    // The local pointer still holds the lamp, so the replacement has to follow from the object
    // being destroyed, not from its memory being freed.
    lamp->Destroy();
    Elevate(*sun, 1.0f);
    controller->UpdateSunLight();
    EXPECT_EQ(controller->sunLight.Get(), light);
    EXPECT_EQ(light->intensity, 5.0f);
}

TEST_F(SunLightControllerTest, WithoutAnyLightNothingChangesAndTheMissingLightIsReportedOnce) {
    auto bare = std::make_shared<GameObject>("Bare Sun");
    auto lonely = bare->AddComponent<SunLightController>();
    SceneManager::SetActiveScene(Scene{"Sun", {bare}});
    // 1.7 is a value the controller would not leave behind at this elevation, where the table
    // above expects 2.5.
    RenderSettings::SetAmbientIntensity(1.7f);
    Elevate(*bare, -1.0f);
    // Several frames are needed to show that the message is logged once and not once per frame.
    StepFrames(3);
    EXPECT_FALSE(lonely->sunLight);
    EXPECT_EQ(RenderSettings::AmbientIntensity(), 1.7f);
    EXPECT_EQ(log.Count("The sun-light controller on 'Bare Sun' has no light to drive"), 1u);
}

TEST_F(SunLightControllerTest, SceneFilesSetTheFieldsAndTheLightReference) {
    // The controller refers to an object listed after it, so the reference must also work
    // forwards. One colour is an array of three numbers, which gets alpha 1, and the other an
    // object with its own alpha.
    WriteFile(SceneManager::SceneFilePath("Sun"), R"({"objects": [
        {"name": "Controller", "transform": {"rotation": [90, 0, 0]}, "components": [
            {"type": "SunLightController", "fields": {"sunLight": {"object": "Lamp", "component": "Light"},
             "maxIntensity": 2.5, "highSunColor": [1, 1, 0.5], "horizonColor": {"r": 1, "g": 0.5, "b": 0, "a": 0.25}}}]},
        {"name": "Lamp", "components": [{"type": "Light", "fields": {"intensity": 3, "color": [0, 0, 1, 1]}}]}
    ]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("Sun"));
    auto loaded = SceneManager::Objects()[0]->GetComponent<SunLightController>();
    auto lamp = SceneManager::Objects()[1]->GetComponent<Light>();
    ASSERT_TRUE(loaded && lamp);
    EXPECT_EQ(loaded->sunLight.Get(), lamp.Get());
    EXPECT_EQ(loaded->maxIntensity, 2.5f);
    EXPECT_EQ(loaded->highSunColor, (Color{1, 1, 0.5f, 1}));
    EXPECT_EQ(loaded->horizonColor, (Color{1, 0.5f, 0, 0.25f}));
    StepFrame();
    // The lamp's own 3 from the file is overwritten by the controller's maximum of 2.5. A pitch of
    // 90 degrees corresponds to e = 1.
    EXPECT_FLOAT_EQ(lamp->intensity, 2.5f) << "light travelling straight down: the sun is overhead";
}

} // namespace
