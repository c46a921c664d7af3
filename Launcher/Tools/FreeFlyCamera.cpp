/*
 * Turns and moves an object from the player's input. UpdateFlight adds the look axes to yaw and
 * pitch, sets the rotation from them and then moves along the turned axes, so the order of these
 * steps matters. Each change is a rate times the frame time, which makes the speed independent of
 * the frame rate.
 */
#include "Launcher/Tools/FreeFlyCamera.h"

#include "engine/core/Time.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/scene/GameObject.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"

#include <algorithm>

using engine::Input;
using engine::KeyCode;
using engine::Time;
using engine::Transform;

QUENMARK_REGISTER_COMPONENT(FreeFlyCamera);

// Has to be called again after cursorVisible changes, also after Deserialize, which only sets the
// field.
void FreeFlyCamera::ApplyCursorState() {
    engine::Cursor::SetLockState(cursorVisible ? engine::CursorLockMode::None
                                               : engine::CursorLockMode::Locked);
    engine::Cursor::SetVisible(cursorVisible);
}

void FreeFlyCamera::UpdateFlight() {
    // Comes before the check below, so the same key can switch flying on again.
    if (Input::GetKeyDown(KeyCode::F))
        flyEnabled = !flyEnabled;
    if (!flyEnabled)
        return;

    yaw += Input::GetAxis(YawAxisName) * lookSpeed * Time::DeltaTime();
    pitch += Input::GetAxis(PitchAxisName) * lookSpeed * Time::DeltaTime();
    // Stops the view at straight up or down: at 88 a step of 5 gives 93, which becomes 90.
    pitch = std::clamp(pitch, -90.0f, 90.0f);

    // The turn about the parent's up axis on the left, so the tilt is about the object's own side.
    auto& transform = this->transform();
    transform.SetLocalRotation(Transform::AngleAxis(yaw, {0, 1, 0}));
    transform.SetLocalRotation(transform.LocalRotation() * Transform::AngleAxis(pitch, {-1, 0, 0}));

    float speed = moveSpeed;
    // Shift is tested first, so it wins when Control is held as well.
    if (Input::GetKey(KeyCode::LeftShift) || Input::GetKey(KeyCode::RightShift))
        speed = moveSpeed * fastFactor;
    else if (Input::GetKey(KeyCode::LeftControl) || Input::GetKey(KeyCode::RightControl))
        speed = moveSpeed * slowFactor;

    transform.SetPosition(transform.Position() +
                          transform.Forward() * speed * Input::GetAxis(ForwardAxisName) * Time::DeltaTime());
    transform.SetPosition(transform.Position() +
                          transform.Right() * speed * Input::GetAxis(SidewaysAxisName) * Time::DeltaTime());
    if (Input::GetKey(KeyCode::Q))
        transform.SetPosition(transform.Position() + transform.Up() * climbSpeed * Time::DeltaTime());
    if (Input::GetKey(KeyCode::E))
        transform.SetPosition(transform.Position() - transform.Up() * climbSpeed * Time::DeltaTime());
}

void FreeFlyCamera::Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext&) {
    // A field that is absent leaves its member at the present value.
    lookSpeed = fields.value("lookSpeed", lookSpeed);
    climbSpeed = fields.value("climbSpeed", climbSpeed);
    moveSpeed = fields.value("moveSpeed", moveSpeed);
    slowFactor = fields.value("slowFactor", slowFactor);
    fastFactor = fields.value("fastFactor", fastFactor);
    yaw = fields.value("yaw", yaw);
    pitch = fields.value("pitch", pitch);
    cursorVisible = fields.value("cursorVisible", cursorVisible);
    flyEnabled = fields.value("flyEnabled", flyEnabled);
}
