#pragma once

#include "engine/scene/Component.h"

// Flies its object (a camera) through the scene: the look axes turn it, the move axes move it
// along its own forward and right directions, Shift speeds the movement up and Control slows it
// down, Q climbs and E sinks along its own up direction, and F switches the flight off and on.
class FreeFlyCamera : public engine::Component {
public:
    static constexpr const char* YawAxisName = "Mouse X";
    static constexpr const char* PitchAxisName = "Mouse Y";
    static constexpr const char* ForwardAxisName = "Vertical";
    static constexpr const char* SidewaysAxisName = "Horizontal";

    float lookSpeed = 90;     // degrees per second per unit of a look axis
    float climbSpeed = 4;     // distance per second while Q or E is held
    float moveSpeed = 10;     // distance per second per unit of a move axis
    float slowFactor = 0.25f; // on moveSpeed while a Control key is held
    float fastFactor = 3;     // on moveSpeed while a Shift key is held
    float yaw = 0;            // degrees about the up axis; grows without wrapping
    float pitch = 0;          // degrees of tilt, kept within -90 to 90
    bool cursorVisible = true;
    bool flyEnabled = true;

    // Shows and frees the cursor, or hides and locks it, as cursorVisible says.
    void ApplyCursorState();
    // One frame of flight.
    void UpdateFlight();

    void Start() override { ApplyCursorState(); }
    void Update() override { UpdateFlight(); }
    void Deserialize(const nlohmann::ordered_json& fields, engine::SceneLoadContext& context) override;
};
