#pragma once

#include "engine/scene/Component.h"
#include "engine/scene/Transform.h"

#include <memory>
#include <vector>

namespace engine {

class GameObject : public Object {
public:
    explicit GameObject(std::string name = "GameObject") { SetName(std::move(name)); }

    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }

    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }

    template <typename T, typename... Args> std::shared_ptr<T> AddComponent(Args&&... args) {
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        Attach(component);
        return component;
    }
    void Attach(const std::shared_ptr<Component>& component);

    // The first component of the type on this object; not set when there is none.
    template <typename T> Ref<T> GetComponent() const {
        for (auto& component : m_components)
            if (auto typed = std::dynamic_pointer_cast<T>(component); typed && !typed->IsDestroyed())
                return Ref<T>(typed);
        return {};
    }

    const std::vector<std::shared_ptr<Component>>& Components() const { return m_components; }

    // Destroys the object and its components; references to them test as not set from now on.
    void Destroy();

private:
    std::vector<std::shared_ptr<Component>> m_components;
    Transform m_transform{*this};
    bool m_active = true;
};

template <typename T> Ref<T> Component::GetComponent() const { return m_gameObject->GetComponent<T>(); }

} // namespace engine
