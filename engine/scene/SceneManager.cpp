/*
 * Builds a scene from its JSON file, holds the one active scene and calls into its components. A
 * load reads the whole file into a separate Scene, then destroys the old objects, makes the new
 * scene active and wakes it. LoadScene just notes a name, which ApplyPendingLoad picks up later,
 * so a component can ask for another scene in the middle of a frame; LoadSceneNow replaces the
 * scene inside the call. Errors thrown by Awake, OnEnable, Start and Update are logged for each
 * component, and the others still get their turn.
 */
#include "engine/scene/SceneManager.h"

#include "engine/core/Application.h"
#include "engine/core/Json.h"
#include "engine/core/Log.h"
#include "engine/scene/ComponentRegistry.h"

#include <fstream>
#include <optional>
#include <stdexcept>

namespace engine {

namespace {

Scene s_active;
// At most one load waits: a second LoadScene before ApplyPendingLoad overwrites the first name.
std::optional<std::string> s_pendingLoad;

// Accepts exactly three numbers. Anything else throws with the object's name in the message, which
// ends the load in LoadSceneNow.
glm::vec3 ReadVector3(const nlohmann::ordered_json& json, const GameObject& object, const char* what) {
    if (!json.is_array() || json.size() != 3 || !json[0].is_number() || !json[1].is_number() ||
        !json[2].is_number())
        throw std::invalid_argument("the " + std::string(what) + " of '" + object.Name() +
                                    "' is written [x, y, z], not " + json.dump());
    return {json[0].get<float>(), json[1].get<float>(), json[2].get<float>()};
}

// "transform": {"position": [x, y, z], "rotation": [x, y, z] in euler degrees, "parent": "Name"},
// all relative to the parent.
void ReadTransform(const nlohmann::ordered_json& json, GameObject& object, const Scene& scene) {
    auto& transform = object.transform();
    if (json.contains("position"))
        transform.SetLocalPosition(ReadVector3(json["position"], object, "position"));
    if (json.contains("rotation"))
        transform.SetLocalEulerAngles(ReadVector3(json["rotation"], object, "rotation"));
    if (!json.contains("parent"))
        return;
    std::string parentName = json.value("parent", "");
    // The first object of that name wins when names repeat. The object itself is among the
    // candidates, so naming itself as parent ends in the loop error below.
    for (auto& candidate : scene.objects) {
        if (candidate->Name() != parentName)
            continue;
        if (!transform.SetParent(&candidate->transform()))
            throw std::invalid_argument("'" + object.Name() + "' cannot have '" + parentName +
                                        "' as its parent: that would make a loop");
        return;
    }
    throw std::invalid_argument("the parent '" + parentName + "' of '" + object.Name() +
                                "' is not in the scene");
}

// Missing keys take defaults: an object is named "GameObject" and active, a component is enabled.
// A component type that is not registered costs a warning, while a malformed transform throws and
// gives up the whole scene.
Scene ReadScene(const std::string& name, const std::filesystem::path& file) {
    std::ifstream in(file);
    auto json = ParseJson(in);
    Scene scene{name, {}};
    for (auto& objectJson : json.value("objects", nlohmann::ordered_json::array())) {
        auto object = std::make_shared<GameObject>(objectJson.value("name", "GameObject"));
        object->SetActive(objectJson.value("active", true));
        for (auto& componentJson : objectJson.value("components", nlohmann::ordered_json::array())) {
            std::string type = componentJson.value("type", "");
            auto component = ComponentRegistry::Create(type);
            if (!component) {
                Log::Warning("Scene '" + name + "': the component type '" + type + "' on '" + object->Name() +
                             "' is not known; it is left out.");
                continue;
            }
            component->SetEnabled(componentJson.value("enabled", true));
            object->Attach(component);
        }
        scene.objects.push_back(object);
    }
    // Transforms and fields are read once every object exists, so parents and references can point
    // anywhere in the scene.
    size_t objectIndex = 0;
    for (auto& objectJson : json.value("objects", nlohmann::ordered_json::array())) {
        auto& object = scene.objects[objectIndex++];
        if (objectJson.contains("transform"))
            ReadTransform(objectJson["transform"], *object, scene);
    }
    // The context refers to this function's local scene, so a component must not keep it beyond
    // Deserialize.
    SceneLoadContext context(scene);
    objectIndex = 0;
    for (auto& objectJson : json.value("objects", nlohmann::ordered_json::array())) {
        auto& object = scene.objects[objectIndex++];
        size_t componentIndex = 0;
        for (auto& componentJson : objectJson.value("components", nlohmann::ordered_json::array())) {
            // Skips the same entries as the first pass, to keep componentIndex in step with the
            // attached components. With an unknown type followed by a known one, the known one's
            // fields go to Components()[0].
            if (!ComponentRegistry::IsRegistered(componentJson.value("type", "")))
                continue;
            object->Components()[componentIndex++]->Deserialize(
                componentJson.value("fields", nlohmann::ordered_json::object()), context);
        }
    }
    return scene;
}

template <typename F> void Guarded(F&& action) {
    try {
        action();
    } catch (...) {
        Log::Unhandled(std::current_exception());
    }
}

// Every Awake runs before the first OnEnable, so OnEnable can rely on what other components set up
// in Awake. The state is tested again in the second pass: a component disabled during the first
// gets no OnEnable.
void Wake(Scene& scene) {
    for (auto& object : scene.objects)
        for (auto& component : object->Components())
            if (component->IsActiveAndEnabled())
                Guarded([&] { component->Awake(); });
    for (auto& object : scene.objects)
        for (auto& component : object->Components())
            if (component->IsActiveAndEnabled())
                Guarded([&] { component->OnEnable(); });
}

// The old objects are destroyed explicitly, because other holders of a shared pointer could keep
// them alive with their coroutines running. The new scene becomes active before Wake, so lookups
// made in Awake find its objects.
void Replace(Scene scene) {
    for (auto& object : s_active.objects)
        object->Destroy();
    s_active = std::move(scene);
    Wake(s_active);
}

} // namespace

// Returns the first match in file order, or null when the reference is not a JSON object or
// nothing fits. While a scene loads, the component found may not have read its own fields yet.
std::shared_ptr<Component> SceneLoadContext::ResolveComponent(const nlohmann::ordered_json& reference) const {
    if (!reference.is_object())
        return nullptr;
    std::string objectName = reference.value("object", "");
    std::string typeName = reference.value("component", "");
    for (auto& object : m_scene.objects) {
        if (object->Name() != objectName)
            continue;
        for (auto& component : object->Components()) {
            // A throwaway instance gives the type behind the name. The comparison is exact, so a
            // component of a derived class does not match its base's name, and an unregistered
            // name matches nothing.
            auto probe = ComponentRegistry::Create(typeName);
            if (probe && typeid(*probe) == typeid(*component))
                return component;
        }
    }
    return nullptr;
}

std::string SceneManager::ActiveSceneName() { return s_active.name; }

std::filesystem::path SceneManager::SceneFilePath(const std::string& name) {
    // The name "Menu" gives Scenes/Menu.scene.json under the assets path.
    return Application::AssetsPath() / "Scenes" / (name + SceneFileSuffix);
}

// A name without a file leaves an earlier waiting request in place.
void SceneManager::LoadScene(const std::string& name) {
    if (!std::filesystem::is_regular_file(SceneFilePath(name))) {
        Log::Error("Scene '" + name +
                   "' couldn't be loaded because it is not among the game's scenes (no file " +
                   SceneFilePath(name).string() + ").");
        return;
    }
    s_pendingLoad = name;
}

bool SceneManager::LoadSceneNow(const std::string& name) {
    auto file = SceneFilePath(name);
    if (!std::filesystem::is_regular_file(file)) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it is not among the game's scenes (no file " +
                   file.string() + ").");
        return false;
    }
    try {
        // ReadScene finishes before Replace starts, so a file that fails to read leaves the
        // current scene untouched.
        Replace(ReadScene(name, file));
    } catch (const std::exception& error) {
        Log::Error("Scene '" + name + "' couldn't be loaded: " + file.string() + ": " + error.what());
        return false;
    }
    return true;
}

void SceneManager::SetActiveScene(Scene scene) { Replace(std::move(scene)); }

const std::vector<std::shared_ptr<GameObject>>& SceneManager::Objects() { return s_active.objects; }

void SceneManager::ForEachActiveComponent(const std::function<void(Component&)>& action) {
    // Components may load scenes or add objects while we walk; walk a copy.
    auto objects = s_active.objects;
    for (auto& object : objects) {
        auto components = object->Components();
        for (auto& component : components)
            if (component->IsActiveAndEnabled()) {
                try {
                    action(*component);
                } catch (...) {
                    Log::Unhandled(std::current_exception());
                }
            }
    }
}

void SceneManager::RunStartsAndUpdates() {
    // Two walks, so the components present get their Start before any Update of this frame.
    ForEachActiveComponent([](Component& component) {
        if (!component.m_started) {
            // Set before the call, so a Start that throws is not repeated on the next frame.
            component.m_started = true;
            component.Start();
        }
    });
    ForEachActiveComponent([](Component& component) { component.Update(); });
}

void SceneManager::ApplyPendingLoad() {
    // The request is cleared before loading, so a LoadScene called from an Awake of the new scene
    // survives until the next ApplyPendingLoad.
    if (auto name = std::exchange(s_pendingLoad, std::nullopt))
        LoadSceneNow(*name);
}

void SceneManager::Unload() {
    for (auto& object : s_active.objects)
        object->Destroy();
    s_active = {};
    // Without this, a waiting request would bring a scene back at the next ApplyPendingLoad.
    s_pendingLoad.reset();
}

} // namespace engine
