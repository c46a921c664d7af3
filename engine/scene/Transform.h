#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <memory>

namespace engine {

class GameObject;

enum class Space { World, Self };

// Where a game object is and how it is turned, relative to its parent (or the world when it has
// none). Axes: x to the right, y up, z forward; angles in degrees. A positive turn about the up
// axis turns forward to the right; euler angles (x, y, z) turn about z, then x, then y.
class Transform {
public:
    explicit Transform(GameObject& owner) : m_owner(owner) {}
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    glm::vec3 LocalPosition() const { return m_localPosition; }
    void SetLocalPosition(glm::vec3 position) { m_localPosition = position; }
    glm::quat LocalRotation() const { return m_localRotation; }
    void SetLocalRotation(glm::quat rotation);
    glm::vec3 LocalEulerAngles() const { return ToEulerAngles(m_localRotation); }
    void SetLocalEulerAngles(glm::vec3 degrees) { SetLocalRotation(Euler(degrees)); }

    // In world space.
    glm::vec3 Position() const;
    void SetPosition(glm::vec3 position);
    glm::quat Rotation() const;
    void SetRotation(glm::quat rotation);
    glm::vec3 EulerAngles() const { return ToEulerAngles(Rotation()); }
    void SetEulerAngles(glm::vec3 degrees) { SetRotation(Euler(degrees)); }

    // The object's own axes in world space: unit vectors that follow its rotation.
    glm::vec3 Forward() const { return Rotation() * glm::vec3(0, 0, 1); }
    glm::vec3 Right() const { return Rotation() * glm::vec3(1, 0, 0); }
    glm::vec3 Up() const { return Rotation() * glm::vec3(0, 1, 0); }

    // Moves by `translation`, given along the object's own axes (Self) or the world's.
    void Translate(glm::vec3 translation, Space relativeTo = Space::Self);
    // Turns by euler angles about the object's own axes (Self) or the world's.
    void Rotate(glm::vec3 degrees, Space relativeTo = Space::Self);
    void Rotate(glm::vec3 axis, float degrees, Space relativeTo = Space::Self);

    glm::vec3 TransformPoint(glm::vec3 point) const { return Position() + Rotation() * point; }
    glm::vec3 TransformDirection(glm::vec3 direction) const { return Rotation() * direction; }

    // Null when there is none or the parent's object was destroyed.
    Transform* Parent() const;
    // Keeps the local values. False, with nothing changed, when the parent is this transform or
    // one of its children: a hierarchy has no loops.
    bool SetParent(Transform* parent);
    GameObject& gameObject() const { return m_owner; }

    // The rotation of euler angles in degrees, and back (each angle from 0 to 360).
    static glm::quat Euler(glm::vec3 degrees);
    static glm::vec3 ToEulerAngles(glm::quat rotation);
    // The rotation by `degrees` about `axis`.
    static glm::quat AngleAxis(float degrees, glm::vec3 axis);

private:
    GameObject& m_owner;
    glm::vec3 m_localPosition{0};
    glm::quat m_localRotation{1, 0, 0, 0};
    std::weak_ptr<GameObject> m_parent;
};

} // namespace engine
