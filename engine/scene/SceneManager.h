#pragma once

#include "engine/scene/Scene.h"

#include <filesystem>
#include <functional>
#include <string>

namespace engine {

// The loaded scene and its objects, and the per-frame calls into their components.
class SceneManager {
public:
    static std::string ActiveSceneName();

    // Loads a scene by name in single mode: every loaded object is replaced at the end of the frame.
    // A name without a scene file gives an error line naming it, and the current scene stays.
    static void LoadScene(const std::string& name);

    // Loads at once (the player's first scene, tests). Returns false when the scene does not exist.
    static bool LoadSceneNow(const std::string& name);
    // Makes an in-memory scene the active one, waking its objects (tests, tools).
    static void SetActiveScene(Scene scene);

    static std::filesystem::path SceneFilePath(const std::string& name);
    static constexpr const char* SceneFileSuffix = ".scene.json";

    // The first active and enabled component of the type in the loaded scene; not set when none.
    template <typename T> static Ref<T> FindFirstActive() {
        for (auto& object : Objects())
            for (auto& component : object->Components())
                if (auto typed = std::dynamic_pointer_cast<T>(component); typed && typed->IsActiveAndEnabled())
                    return Ref<T>(typed);
        return {};
    }

    static const std::vector<std::shared_ptr<GameObject>>& Objects();
    static void ForEachActiveComponent(const std::function<void(Component&)>& action);

    // Frame phases, called by the player.
    static void RunStartsAndUpdates();
    static void ApplyPendingLoad();

    static void Unload();
};

} // namespace engine
