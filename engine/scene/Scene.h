#pragma once

#include "engine/scene/GameObject.h"

#include <memory>
#include <string>
#include <vector>

namespace engine {

struct Scene {
    std::string name;
    std::vector<std::shared_ptr<GameObject>> objects;
};

// Resolves references between the objects of a scene file while it loads.
// A reference is written as {"object": "Name", "component": "TypeName"}.
class SceneLoadContext {
public:
    explicit SceneLoadContext(Scene& scene) : m_scene(scene) {}

    std::shared_ptr<Component> ResolveComponent(const nlohmann::ordered_json& reference) const;
    template <typename T> Ref<T> Resolve(const nlohmann::ordered_json& reference) const {
        return Ref<T>(std::dynamic_pointer_cast<T>(ResolveComponent(reference)));
    }

private:
    Scene& m_scene;
};

} // namespace engine
