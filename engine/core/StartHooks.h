#pragma once

#include <functional>
#include <string>

namespace engine {

// Static methods that run once when the game starts: after the first scene has been loaded and its
// objects have woken (Awake, OnEnable), before any component's Start. A hook that loads another
// scene therefore replaces the first scene before its components start.
//
// Log starters run earlier, before the first scene loads, and also in a run without start hooks
// (--no-start-hook), so that every engine message of a run reaches the game's log file.
class StartHooks {
public:
    static void Register(std::string name, std::function<void()> hook);
    static void RunAll();

    static void RegisterLogStarter(std::function<void()> starter);
    static void RunLogStarters();
};

} // namespace engine

#define QUENMARK_CONCAT_INNER(a, b) a##b
#define QUENMARK_CONCAT(a, b) QUENMARK_CONCAT_INNER(a, b)

// At namespace scope: QUENMARK_START_HOOK(GameLauncher::EnsureLaunchScene);
#define QUENMARK_START_HOOK(function)                                                                        \
    static const bool QUENMARK_CONCAT(s_startHook_, __LINE__) =                                              \
        (::engine::StartHooks::Register(#function, [] { function(); }), true)

// At namespace scope: QUENMARK_LOG_STARTER(FileLogger::Init);
#define QUENMARK_LOG_STARTER(function)                                                                       \
    static const bool QUENMARK_CONCAT(s_logStarter_, __LINE__) =                                             \
        (::engine::StartHooks::RegisterLogStarter([] { function(); }), true)
