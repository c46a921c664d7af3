#include "Launcher/GameLauncher.h"

#include "ShareLib/FileLogger.h"
#include "ShareLib/SharedConstants.h"
#include "engine/core/Log.h"
#include "engine/core/StartHooks.h"
#include "engine/scene/SceneManager.h"

#include <string>

QUENMARK_START_HOOK(GameLauncher::EnsureLaunchScene);

void GameLauncher::EnsureLaunchScene() {
    // First, so that everything below already reaches the log file.
    FileLogger::Init();
    if (engine::SceneManager::ActiveSceneName() == LaunchSceneName)
        return;
    engine::Log::Info(std::string(LoadingLaunchScenePrefix) + LaunchSceneName + SharedConstants::TrailingMark);
    engine::SceneManager::LoadScene(LaunchSceneName);
}
