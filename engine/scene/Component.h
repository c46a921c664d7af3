#pragma once

#include "engine/core/Coroutine.h"
#include "engine/core/TaskOwner.h"
#include "engine/scene/Object.h"
#include "engine/scene/Ref.h"

#include <nlohmann/json.hpp>

namespace engine {

class GameObject;
class Transform;
class SceneLoadContext;

// A behaviour on a game object. The engine calls its moments: Awake and OnEnable when its object
// comes alive, Start before its first Update, Update every frame, OnGUI in every GUI pass.
class Component : public Object {
public:
    ~Component() override;

    GameObject& gameObject() const { return *m_gameObject; }
    // The transform of the component's object.
    Transform& transform() const;
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // Active in the hierarchy and enabled.
    bool IsActiveAndEnabled() const;

    template <typename T> Ref<T> GetComponent() const;

    // Runs the coroutine on this component (CoroutineRunner): its first step at once, the rest on
    // later frames. Destroying the component disposes it.
    void StartCoroutine(Coroutine coroutine);
    // Starts a task that nothing awaits, tied to this component (TaskOwner): once the component
    // is destroyed, the task ends at its next resumption without touching it.
    //   button->Clicked([this] { StartTask([this] { return RunUpdateAsync(); }); });
    template <typename F> void StartTask(F&& start) { m_tasks.Start(std::forward<F>(start)); }

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnGUI() {}

    // Reads the serialised fields of a scene file; references resolve through the context.
    virtual void Deserialize(const nlohmann::ordered_json& fields, SceneLoadContext& context) {}

private:
    friend class GameObject;
    friend class SceneManager;
    GameObject* m_gameObject = nullptr;
    TaskOwner m_tasks;
    bool m_enabled = true;
    bool m_started = false;
};

} // namespace engine
