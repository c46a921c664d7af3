#pragma once

// The launcher screen of the launch scene, and the start hook that brings the game there.
class GameLauncher {
public:
    // Run by the engine once at start-up: starts the file log, then loads the launch scene when
    // the game started in another one.
    static void EnsureLaunchScene();

    static constexpr const char* LaunchSceneName = "Launch";
    static constexpr const char* LoadingLaunchScenePrefix = "Started outside the launch scene; loading ";
};
