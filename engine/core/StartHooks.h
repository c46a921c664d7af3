#pragma once

#include <functional>
#include <string>

namespace engine {

// Static methods that run once when the game starts, at one of two moments:
// - BeforeSceneLoad: before the first scene is loaded, for what the whole run needs from its very
//   first message on (the file log). No scene is active yet.
// - AfterSceneLoad: after the first scene has been loaded and its objects have woken (Awake,
//   OnEnable), before any component's Start. A hook that loads another scene therefore replaces
//   the first scene before its components start.
class StartHooks {
public:
    enum class Moment { BeforeSceneLoad, AfterSceneLoad };

    static void Register(std::string name, std::function<void()> hook,
                         Moment moment = Moment::AfterSceneLoad);
    static void RunAll(Moment moment);
};

} // namespace engine

#define QUENMARK_CONCAT_INNER(a, b) a##b
#define QUENMARK_CONCAT(a, b) QUENMARK_CONCAT_INNER(a, b)

// At namespace scope: QUENMARK_START_HOOK(GameLauncher::EnsureLaunchScene);
#define QUENMARK_START_HOOK(function)                                                                        \
    static const bool QUENMARK_CONCAT(s_startHook_, __LINE__) =                                              \
        (::engine::StartHooks::Register(#function, [] { function(); }), true)

// At namespace scope: QUENMARK_BEFORE_SCENE_LOAD_HOOK(FileLogger::Init);
#define QUENMARK_BEFORE_SCENE_LOAD_HOOK(function)                                                            \
    static const bool QUENMARK_CONCAT(s_startHook_, __LINE__) =                                              \
        (::engine::StartHooks::Register(                                                                     \
             #function, [] { function(); }, ::engine::StartHooks::Moment::BeforeSceneLoad),                  \
         true)
