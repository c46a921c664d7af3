/*
 * Ties components to their game object, and on destruction ends the coroutines and tasks they
 * started.
 */
#include "engine/scene/GameObject.h"

#include "engine/scene/CoroutineRunner.h"

namespace engine {

Transform& Component::transform() const { return m_gameObject->transform(); }

bool Component::IsActiveAndEnabled() const {
    return m_enabled && !IsDestroyed() && m_gameObject && m_gameObject->IsActive() && !m_gameObject->IsDestroyed();
}

void GameObject::Attach(const std::shared_ptr<Component>& component) {
    component->m_gameObject = this;
    m_components.push_back(component);
}

void GameObject::Destroy() {
    MarkDestroyed();
    for (auto& component : m_components) {
        // Marked first, so CoroutineRunner::Start refuses a coroutine that the component tries to
        // start while its others are disposed.
        component->MarkDestroyed();
        CoroutineRunner::StopAll(*component);
        component->m_tasks.End();
    }
}

} // namespace engine
