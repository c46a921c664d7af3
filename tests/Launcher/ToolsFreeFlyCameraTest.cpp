/*
 * Steps a FreeFlyCamera through whole engine frames and checks the angles, position and cursor
 * state that come out. A typical test puts axis values and keys into Input, runs frames of a fixed
 * length and compares the camera's fields or its transform with values worked out by hand. Begin
 * has to come before Fly, because the first frame of a run has no duration and only starts the
 * camera. Axes and keys stay set from frame to frame until they are changed, so a test that tries
 * several inputs rebuilds the fixture for each one.
 */
#include "Launcher/Tools/FreeFlyCamera.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"
#include "tests/support/EngineFixture.h"

#include "tests/support/VectorAssertions.h"

#include <cmath>

using namespace engine;
using testing_support::Near;
using testing_support::WriteFile;

namespace {


// A camera flying in a scene of its own. Frames are 500 ms, so with the defaults one frame of a
// full look axis turns 45 degrees and one of a full move axis moves 5 units.
class FreeFlyCameraTest : public testing_support::EngineFixture {
protected:
    static constexpr double FrameMs = 500;

    // The base fixture goes first, because the scene set here is part of the engine state that it
    // prepares. The camera has to be in the active scene for StepFrame to reach it.
    void SetUp() override {
        EngineFixture::SetUp();
        object = std::make_shared<GameObject>("Camera");
        camera = object->AddComponent<FreeFlyCamera>();
        SceneManager::SetActiveScene(Scene{"Fly", {object}});
    }

    // The first frame of a run has no duration; the camera starts there.
    void Begin() { StepFrame(0); }
    void Fly(int frames = 1) { StepFrames(frames, FrameMs); }
    Transform& transform() { return object->transform(); }

    std::shared_ptr<GameObject> object;
    std::shared_ptr<FreeFlyCamera> camera;
};

// This camera belongs to no object and no scene, so the values are the constructor's alone and no
// start or frame has changed them.
TEST_F(FreeFlyCameraTest, TheConstructorSetsTheDefaults) {
    FreeFlyCamera fresh;
    EXPECT_EQ(fresh.lookSpeed, 90.0f);
    EXPECT_EQ(fresh.climbSpeed, 4.0f);
    EXPECT_EQ(fresh.moveSpeed, 10.0f);
    EXPECT_EQ(fresh.slowFactor, 0.25f);
    EXPECT_EQ(fresh.fastFactor, 3.0f);
    EXPECT_EQ(fresh.yaw, 0.0f);
    EXPECT_EQ(fresh.pitch, 0.0f);
    EXPECT_TRUE(fresh.cursorVisible);
    EXPECT_TRUE(fresh.flyEnabled);
}

TEST_F(FreeFlyCameraTest, LookAxesTurnAboutTheParentsUpAndTiltAboutTheOwnSide) {
    Begin();
    Input::SetAxis(FreeFlyCamera::YawAxisName, 1);
    // Half an axis turns at half the speed: 0.5 * 90 degrees a second * 0.5 s = 22.5 degrees.
    Input::SetAxis(FreeFlyCamera::PitchAxisName, 0.5f);
    Fly();
    EXPECT_EQ(camera->yaw, 45.0f);
    EXPECT_EQ(camera->pitch, 22.5f);
    // Turned 45 degrees to the right, then tilted 22.5 degrees up about its own right axis.
    float up = std::sin(glm::radians(22.5f)), flat = std::cos(glm::radians(22.5f));
    float side = std::sin(glm::radians(45.0f));
    EXPECT_TRUE(Near(transform().Forward(), {side * flat, up, side * flat}));
    EXPECT_TRUE(Near(transform().Right(), {side, 0, -side})) << "no roll: the right direction stays level";
}

TEST_F(FreeFlyCameraTest, HoldingTheTiltAxisStopsAtStraightUpOrDown) {
    for (float direction : {1.0f, -1.0f}) {
        // The rebuilt fixture gives the second direction a camera at pitch 0 with no input left
        // over. The test framework's own closing TearDown then pairs with the last SetUp of the
        // loop.
        TearDown();
        SetUp();
        Begin();
        Input::SetAxis(FreeFlyCamera::PitchAxisName, direction);
        Fly();
        EXPECT_EQ(camera->pitch, 45.0f * direction);
        // Unlimited, four frames would reach 4 * 45 = 180 degrees and turn the camera over; the
        // pitch stops at 90 instead.
        Fly(3);
        EXPECT_EQ(camera->pitch, 90.0f * direction) << "exactly, not just near";
        EXPECT_TRUE(Near(transform().Forward(), {0, direction, 0}));
    }
}

TEST_F(FreeFlyCameraTest, TurningForALongTimeIsNotWrapped) {
    Begin();
    Input::SetAxis(FreeFlyCamera::YawAxisName, 1);
    // Ten frames of 45 degrees give 450, which is one full turn and 90 degrees more. The yaw field
    // keeps the whole sum, so code that reads it can't expect a value within one turn.
    Fly(10);
    EXPECT_EQ(camera->yaw, 450.0f);
    EXPECT_TRUE(Near(transform().Forward(), {1, 0, 0}, 1e-4f)) << "450 degrees face where 90 do";
    Input::SetAxis(FreeFlyCamera::YawAxisName, -1);
    // Twenty frames back take 900 degrees off: 450 - 900 = -450, which faces where -90 does, to
    // the world's left.
    Fly(20);
    EXPECT_EQ(camera->yaw, -450.0f);
    EXPECT_TRUE(Near(transform().Forward(), {-1, 0, 0}, 1e-4f));
}

TEST_F(FreeFlyCameraTest, ShiftSpeedsUpControlSlowsDownAndShiftWins) {
    struct Case {
        const char* what;
        std::vector<KeyCode> keys;
        float distance; // in one frame of the full forward axis
    };
    // Without a key, a frame covers 10 * 0.5 s = 5 units. The fast factor makes that 15 and the
    // slow factor 1.25. With both kinds of key held the factors are not multiplied, which would
    // give 3.75: Shift alone counts.
    const Case cases[] = {
        {"no key", {}, 5},
        {"left Shift", {KeyCode::LeftShift}, 15},
        {"right Shift", {KeyCode::RightShift}, 15},
        {"left Control", {KeyCode::LeftControl}, 1.25f},
        {"right Control", {KeyCode::RightControl}, 1.25f},
        {"Shift and Control", {KeyCode::LeftShift, KeyCode::RightControl}, 15},
    };
    for (auto& c : cases) {
        // Keys of the previous case must not stay pressed: a Shift left over would win over
        // Control in the later cases.
        TearDown();
        SetUp();
        Begin();
        for (auto key : c.keys)
            Input::PressKey(key);
        Input::SetAxis(FreeFlyCamera::ForwardAxisName, 1);
        Fly();
        EXPECT_TRUE(Near(transform().Position(), {0, 0, c.distance})) << c.what;
    }
}

// The yaw field is set between two frames and already steers the move of the next one, so a frame
// rebuilds the rotation from yaw and pitch before it moves the camera.
TEST_F(FreeFlyCameraTest, MoveAxesFollowWhereTheCameraFaces) {
    transform().SetPosition({1, 2, 3});
    Begin();
    camera->yaw = 90; // facing the world's right; its own right is the world's back
    Input::SetAxis(FreeFlyCamera::ForwardAxisName, 1);
    Input::SetAxis(FreeFlyCamera::SidewaysAxisName, -0.5f);
    Fly();
    // Forward adds 5 along x. Half an axis to the left is -2.5 along the camera's right, which is
    // -z here, so z grows by 2.5.
    EXPECT_TRUE(Near(transform().Position(), {1 + 5, 2, 3 + 2.5f}));
}

TEST_F(FreeFlyCameraTest, QClimbsAndESinksAlongTheTiltedUpDirectionAndTogetherCancel) {
    struct Case {
        const char* what;
        std::vector<KeyCode> keys;
        glm::vec3 position; // after one frame, looking straight up
    };
    // Climbing covers 4 * 0.5 s = 2 units a frame. Looking straight up, the camera's own up
    // direction is -z, so Q moves it to z = -2 and E to z = 2, while y stays 0.
    const Case cases[] = {
        {"Q", {KeyCode::Q}, {0, 0, -2}},
        {"E", {KeyCode::E}, {0, 0, 2}},
        {"Q and E", {KeyCode::Q, KeyCode::E}, {0, 0, 0}},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        Begin();
        camera->pitch = 90; // its up direction is now the world's back
        for (auto key : c.keys)
            Input::PressKey(key);
        Fly();
        EXPECT_TRUE(Near(transform().Position(), c.position)) << c.what;
    }
}

TEST_F(FreeFlyCameraTest, FPausesTheFlightUntilItIsPressedAgain) {
    Begin();
    Input::SetAxis(FreeFlyCamera::YawAxisName, 1);
    Input::SetAxis(FreeFlyCamera::ForwardAxisName, 1);
    Input::PressKey(KeyCode::Q);
    Fly();
    // Position and rotation are kept here, before the pause, so that the checks below can demand
    // exactly the same values after four paused frames.
    auto position = transform().Position();
    auto rotation = transform().LocalRotation();
    ASSERT_EQ(camera->yaw, 45.0f);

    Input::PressKey(KeyCode::F);
    Fly();
    EXPECT_FALSE(camera->flyEnabled);
    EXPECT_EQ(camera->yaw, 45.0f) << "the pressing frame already stands still";
    // F is released so that the second PressKey below is a new press. The two axes and Q stay held
    // through the whole pause.
    Input::ReleaseKey(KeyCode::F);
    Fly(3);
    EXPECT_EQ(camera->yaw, 45.0f) << "input during the pause is not gathered";
    EXPECT_EQ(transform().Position(), position);
    EXPECT_EQ(transform().LocalRotation(), rotation);

    Input::PressKey(KeyCode::F);
    Fly();
    EXPECT_TRUE(camera->flyEnabled);
    // 45 + 45 = 90: just this one frame is added. Had the four paused frames been gathered, the
    // yaw would be 270.
    EXPECT_EQ(camera->yaw, 90.0f) << "the pressing frame already flies";
    EXPECT_NE(transform().Position(), position);
}

TEST_F(FreeFlyCameraTest, AFrameWithoutDurationRebuildsTheRotationAndKeepsThePosition) {
    transform().SetPosition({4, 5, 6});
    // These angles are there to be lost: the camera takes its rotation from its yaw and pitch
    // fields, which are both still 0, and not from the transform.
    transform().SetLocalEulerAngles({30, 40, 10});
    Input::SetAxis(FreeFlyCamera::YawAxisName, 1);
    Input::SetAxis(FreeFlyCamera::ForwardAxisName, 1);
    Input::PressKey(KeyCode::E);
    Begin();
    StepFrame(0);
    EXPECT_EQ(camera->yaw, 0.0f);
    EXPECT_EQ(transform().Position(), glm::vec3(4, 5, 6));
    // The quaternion is given w first, so this is the identity, the rotation for yaw 0 and pitch
    // 0.
    EXPECT_EQ(transform().LocalRotation(), glm::quat(1, 0, 0, 0))
        << "the rotation given beforehand is not kept";
}

TEST_F(FreeFlyCameraTest, TheCursorFollowsCursorVisibleAtStartAndTheFlightLeavesItAlone) {
    // The cursor starts in the opposite state, so the checks after Begin show that starting the
    // camera changed it.
    Cursor::SetLockState(CursorLockMode::Locked);
    Cursor::SetVisible(false);
    Begin();
    EXPECT_EQ(Cursor::LockState(), CursorLockMode::None);
    EXPECT_TRUE(Cursor::IsVisible());

    camera->cursorVisible = false;
    camera->ApplyCursorState();
    EXPECT_EQ(Cursor::LockState(), CursorLockMode::Locked);
    EXPECT_FALSE(Cursor::IsVisible());
    camera->ApplyCursorState();
    EXPECT_EQ(Cursor::LockState(), CursorLockMode::Locked) << "applying again gives the same";

    // The cursor is now visible while cursorVisible is false. If a frame applied the field again,
    // the cursor would be hidden and the last check would fail.
    Cursor::SetVisible(true);
    Input::PressKey(KeyCode::F);
    Fly(2);
    EXPECT_TRUE(Cursor::IsVisible()) << "flying and pausing never touch the cursor";
}

TEST_F(FreeFlyCameraTest, SceneFilesSetTheFields) {
    // Each value differs from the constructor's default, so a field that the loader passed over
    // would show up below.
    WriteFile(SceneManager::SceneFilePath("Fly"), R"({"objects": [{"name": "Camera", "components": [
        {"type": "FreeFlyCamera", "fields": {"lookSpeed": 45, "climbSpeed": 1, "moveSpeed": 2, "slowFactor": 0.5,
         "fastFactor": 4, "yaw": 10, "pitch": -5, "cursorVisible": false, "flyEnabled": false}}]}]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("Fly"));
    auto loaded = SceneManager::Objects()[0]->GetComponent<FreeFlyCamera>();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lookSpeed, 45.0f);
    EXPECT_EQ(loaded->climbSpeed, 1.0f);
    EXPECT_EQ(loaded->moveSpeed, 2.0f);
    EXPECT_EQ(loaded->slowFactor, 0.5f);
    EXPECT_EQ(loaded->fastFactor, 4.0f);
    EXPECT_EQ(loaded->yaw, 10.0f);
    EXPECT_EQ(loaded->pitch, -5.0f);
    EXPECT_FALSE(loaded->cursorVisible);
    EXPECT_FALSE(loaded->flyEnabled);
    // Starting applies the cursor state even though flyEnabled is false: cursorVisible is false,
    // so the cursor gets locked.
    StepFrame(0);
    EXPECT_EQ(Cursor::LockState(), CursorLockMode::Locked);
}

} // namespace
