/*
 * Computes world positions and rotations from local values by walking up the parents on each call.
 * Nothing is cached, so a change to a parent shows at once in its children. The world setters
 * convert back into the parent's space and store local values only.
 */
#include "engine/scene/Transform.h"

#include "engine/scene/GameObject.h"

#include <glm/gtc/matrix_access.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// fmod keeps the sign, so -90 becomes 270. A tiny negative such as -0.000001 rounds to 360 once
// 360 is added, hence the last test.
float Wrap360(float degrees) {
    float wrapped = std::fmod(degrees, 360.0f);
    if (wrapped < 0)
        wrapped += 360.0f;
    return wrapped == 360.0f ? 0.0f : wrapped;
}

} // namespace

void Transform::SetLocalRotation(glm::quat rotation) {
    // Normalised on every store, so repeated turns don't drift from unit length.
    m_localRotation = glm::normalize(rotation);
}

glm::vec3 Transform::Position() const {
    auto* parent = Parent();
    return parent ? parent->TransformPoint(m_localPosition) : m_localPosition;
}

void Transform::SetPosition(glm::vec3 position) {
    auto* parent = Parent();
    // Undoes TransformPoint: with an unturned parent at x = 10, world x = 12 is stored as 2.
    m_localPosition = parent ? glm::inverse(parent->Rotation()) * (position - parent->Position()) : position;
}

glm::quat Transform::Rotation() const {
    auto* parent = Parent();
    return parent ? parent->Rotation() * m_localRotation : m_localRotation;
}

void Transform::SetRotation(glm::quat rotation) {
    auto* parent = Parent();
    SetLocalRotation(parent ? glm::inverse(parent->Rotation()) * rotation : rotation);
}

void Transform::Translate(glm::vec3 translation, Space relativeTo) {
    SetPosition(Position() + (relativeTo == Space::Self ? TransformDirection(translation) : translation));
}

void Transform::Rotate(glm::vec3 degrees, Space relativeTo) {
    // Multiplying on the right turns about the object's own axes, on the left about the world's.
    if (relativeTo == Space::Self)
        SetLocalRotation(m_localRotation * Euler(degrees));
    else
        SetRotation(Euler(degrees) * Rotation());
}

void Transform::Rotate(glm::vec3 axis, float degrees, Space relativeTo) {
    if (relativeTo == Space::Self)
        SetLocalRotation(m_localRotation * AngleAxis(degrees, axis));
    else
        SetRotation(AngleAxis(degrees, axis) * Rotation());
}

Transform* Transform::Parent() const {
    auto parent = m_parent.lock();
    return parent && !parent->IsDestroyed() ? &parent->transform() : nullptr;
}

bool Transform::SetParent(Transform* parent) {
    for (auto* ancestor = parent; ancestor; ancestor = ancestor->Parent())
        if (ancestor == this)
            return false;
    if (!parent) {
        m_parent.reset();
        return true;
    }
    // The owner must be held by a shared_ptr, or shared_from_this throws. The weak reference
    // doesn't keep the parent alive.
    m_parent = std::static_pointer_cast<GameObject>(parent->m_owner.shared_from_this());
    return true;
}

glm::quat Transform::Euler(glm::vec3 degrees) {
    return AngleAxis(degrees.y, {0, 1, 0}) * AngleAxis(degrees.x, {1, 0, 0}) *
           AngleAxis(degrees.z, {0, 0, 1});
}

glm::vec3 Transform::ToEulerAngles(glm::quat rotation) {
    // R = Ry * Rx * Rz, so row 1, column 2 is -sin(x); glm's matrices are indexed [column][row].
    glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
    float sinX = std::clamp(-m[2][1], -1.0f, 1.0f);
    float x = std::asin(sinX);
    float y, z;
    // Near x = ±90 degrees cos(x) approaches 0, and with it both arguments of each atan2 below.
    if (std::abs(sinX) < 0.99999f) {
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Looking straight up or down, the turns about y and z are one; z is taken as 0.
        y = std::atan2(-m[0][2], m[0][0]);
        z = 0;
    }
    // asin limits x to ±90 degrees before wrapping, so angles may come back as another triple for
    // the same rotation: (100, 0, 0) reads as (80, 180, 180).
    return {Wrap360(glm::degrees(x)), Wrap360(glm::degrees(y)), Wrap360(glm::degrees(z))};
}

glm::quat Transform::AngleAxis(float degrees, glm::vec3 axis) {
    // The axis may have any length except zero, which cannot be normalised.
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

} // namespace engine
