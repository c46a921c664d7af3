/*
 * Runs the game from start to exit code: it checks the options, opens the preferences, loads a
 * first scene, then calls Frame until a quit or the frame limit. The window, the script and the
 * tracer hook into frames through two process-wide maps of observers, which Frame calls near its
 * start and near its end. Run registers lambdas that refer to its own local variables, so it
 * removes them again before it returns. The setup steps build on each other: folders and paths
 * come before the log starters and preferences, and those before the first scene loads.
 */
#include "engine/player/Player.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/MainLoop.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/StartHooks.h"
#include "engine/core/Time.h"
#include "engine/gui/GUI.h"
#include "engine/net/NetSettings.h"
#include "engine/player/FramePacer.h"
#include "engine/player/ScriptRunner.h"
#include "engine/player/UiTracer.h"
#include "engine/player/Window.h"
#include "engine/scene/CoroutineRunner.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/UiSystem.h"
#include "engine/world/Input.h"
#include "engine/world/Screen.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Observers by id. A std::map walks its keys in ascending order and ids only grow, so observers
// run in the order they were added.
std::map<int, std::function<void()>> s_observers;
std::map<int, std::function<void()>> s_startObservers;
int s_nextObserverId = 1;

std::filesystem::path DefaultAssetsDir() {
    // The build puts the assets beside bin/.
    auto folder = Application::ExecutableFolder();
    return folder.empty() ? "assets" : folder.parent_path() / "assets";
}

// A missing file, broken JSON and a firstScene that is not a string all come back as an empty
// name, which FirstSceneProblem turns into a message.
std::string FirstSceneOfGame(const std::filesystem::path& assets) {
    std::ifstream in(assets / "player.json");
    if (!in)
        return "";
    try {
        return nlohmann::json::parse(in).value("firstScene", "");
    } catch (const std::exception&) {
        return "";
    }
}

// Why the run cannot start in `firstScene`, in words that say what to give instead; empty when its
// scene loaded.
std::string FirstSceneProblem(const std::filesystem::path& assets, const std::string& firstScene) {
    std::error_code error;
    if (!std::filesystem::is_directory(assets, error))
        return "the assets folder " + assets.string() +
               " does not exist; give the game's assets with --assets DIR";
    auto scenes = assets / "Scenes";
    bool hasScene = false;
    // A missing Scenes folder sets error, so the loop body never runs and the player gets the same
    // message as for an empty folder.
    for (std::filesystem::directory_iterator it(scenes, error), end; !error && it != end; it.increment(error))
        hasScene = hasScene || it->path().string().ends_with(SceneManager::SceneFileSuffix);
    if (!hasScene)
        return "the assets folder " + assets.string() + " has no scenes (none in " + scenes.string() +
               "); give the game's assets with --assets DIR";
    if (firstScene.empty())
        return "the assets folder " + assets.string() +
               " does not name a first scene (player.json); name one with --scene NAME";
    if (!SceneManager::LoadSceneNow(firstScene))
        return "the first scene '" + firstScene + "' cannot be loaded from " + scenes.string() +
               " (see the error above)";
    return "";
}

// Works on a copy, so an observer may add or remove observers while it runs; the change shows from
// the next pass, and one removed midway is still called in this one. A throwing observer is logged
// and the rest still run.
template <typename Map> void Notify(const Map& observers) {
    auto copy = observers;
    for (auto& [id, observer] : copy) {
        try {
            observer();
        } catch (...) {
            Log::Unhandled(std::current_exception());
        }
    }
}

} // namespace

// The pending load comes last, so a requested scene change waits until the updates, the GUI pass
// and the observers are through with the current scene. The start observers run before
// Input::BeginFrame and the updates, so that window input is in place when components look at it.
void Player::Frame() {
    Time::BeginFrame();
    MainLoop::RunPosted();
    Notify(s_startObservers);
    Input::BeginFrame();
    SceneManager::RunStartsAndUpdates();
    MainLoop::ResumeWaiters();
    CoroutineRunner::Update();
    ui::UiSystem::Update();
    gui::GUI::RunPass();
    Notify(s_observers);
    SceneManager::ApplyPendingLoad();
}

int Player::AddFrameObserver(std::function<void()> observer) {
    int id = s_nextObserverId++;
    s_observers[id] = std::move(observer);
    return id;
}

int Player::AddFrameStartObserver(std::function<void()> observer) {
    int id = s_nextObserverId++;
    s_startObservers[id] = std::move(observer);
    return id;
}

// Serves both kinds: one counter hands out the ids, so an id is in at most one map, and erasing an
// unknown id does nothing.
void Player::RemoveFrameObserver(int id) {
    s_observers.erase(id);
    s_startObservers.erase(id);
}

// Returns 2 for a script that cannot be loaded and 1 for a setup step that fails; a script cut off
// by the frame limit gives ScriptRunner::FailedExitCode, and otherwise the application's own code
// counts.
int Player::Run(const PlayerOptions& options) {
    // A faulty script is reported before anything runs.
    std::unique_ptr<ScriptRunner> script;
    if (!options.script.empty()) {
        std::string error;
        script = ScriptRunner::Load(options.script, error);
        if (!script) {
            std::fprintf(stderr, "quenmark: %s\n", error.c_str());
            return 2;
        }
    }

    auto dataDir = options.dataDir.empty() ? Application::DefaultPersistentDataPath() : options.dataDir;
    auto assetsDir = options.assetsDir.empty() ? DefaultAssetsDir() : options.assetsDir;
    std::error_code error;
    std::filesystem::create_directories(dataDir, error);
    if (error) {
        std::fprintf(stderr, "quenmark: cannot create the data folder %s: %s\n", dataDir.c_str(),
                     error.message().c_str());
        return 1;
    }
    // Opening the file tests that it can be read, which is_regular_file alone does not.
    if (!options.caFile.empty() &&
        (!std::filesystem::is_regular_file(options.caFile, error) || !std::ifstream(options.caFile))) {
        std::fprintf(stderr, "quenmark: the CA file %s given with --ca-file is not a file that can be read\n",
                     options.caFile.c_str());
        return 1;
    }
    // An empty path is passed on as it is, since it stands for no extra CA file; a relative one is
    // fixed to the current working directory.
    NetSettings::SetCaFile(options.caFile.empty() ? options.caFile
                                                  : std::filesystem::absolute(options.caFile));
    Application::Configure(std::filesystem::absolute(dataDir), std::filesystem::absolute(assetsDir));
    Screen::SetSize(options.screenWidth, options.screenHeight);

    // The log is echoed to the terminal whichever the front end. Removed when the run ends, so a later run in
    // the same process does not print every line twice.
    struct ConsoleLog {
        int handler = 0;
        ~ConsoleLog() {
            if (handler)
                Log::RemoveHandler(handler);
        }
    } consoleLog;
    consoleLog.handler =
        Log::AddHandler([](std::string_view message, std::string_view stackTrace, LogLevel level) {
            // Message and stack trace go into one string, so a single write puts them out
            // together.
            std::string line = std::string("[") + LogLevelName(level) + "] " + std::string(message) + "\n";
            if (!stackTrace.empty())
                line += std::string(stackTrace) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        });

    StartHooks::RunLogStarters();
    PlayerPrefs::Open(Application::PersistentDataPath() / PlayerPrefs::FileName);
    // Only preferences given on the command line need the store at start; without them a store
    // that cannot be written leaves the run with its settings in memory.
    if (!options.textPrefs.empty() || !options.intPrefs.empty()) {
        try {
            for (auto& [key, value] : options.textPrefs)
                PlayerPrefs::SetString(key, value);
            for (auto& [key, value] : options.intPrefs)
                PlayerPrefs::SetInt(key, value);
            PlayerPrefs::Save();
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "quenmark: cannot store the preferences given on the command line: %s\n",
                         exception.what());
            return 1;
        }
    }

    std::string firstScene = options.firstScene.empty() ? FirstSceneOfGame(assetsDir) : options.firstScene;
    if (auto problem = FirstSceneProblem(assetsDir, firstScene); !problem.empty()) {
        std::fprintf(stderr, "quenmark: %s\n", problem.c_str());
        return 1;
    }
    if (options.runStartHooks)
        StartHooks::RunAll();
    else
        Log::Info("The start hooks are skipped (--no-start-hook): the scene " + firstScene +
                  " runs as it is.");
    // A scene a hook asked for replaces the first one before any of its components starts.
    SceneManager::ApplyPendingLoad();

    std::unique_ptr<Window> window;
    if (!options.headless) {
        std::string windowError;
        window = Window::Open(options.screenWidth, options.screenHeight, windowError);
        if (!window) {
            std::fprintf(stderr, "quenmark: %s\n", windowError.c_str());
            SceneManager::Unload();
            PlayerPrefs::Close();
            return 1;
        }
        gui::GUI::SetBackend(&window->Gui());
    }

    // The script acts first, so the trace of a frame shows what its input changed.
    std::vector<int> observers;
    if (window)
        observers.push_back(AddFrameStartObserver([&window] { window->BeginFrame(); }));
    if (script)
        observers.push_back(AddFrameObserver([&script] { script->OnFrame(); }));
    UiTracer tracer(stdout);
    if (options.trace)
        observers.push_back(AddFrameObserver([&tracer] { tracer.TraceFrame(); }));
    // Added last, so the window ends its frame after the script has acted and the tracer has run.
    if (window)
        observers.push_back(AddFrameObserver([&window] { window->EndFrame(); }));

    FramePacer pacer(options.fps, FramePacer::Clock::now());
    // A negative limit means none; a limit of 3 runs frames 0, 1 and 2.
    for (int64_t frame = 0; options.maxFrames < 0 || frame < options.maxFrames; ++frame) {
        Frame();
        // Tested after the frame, so the frame that asks to quit still runs to its end, but no
        // sleep follows it.
        if (Application::IsQuitRequested())
            break;
        auto now = FramePacer::Clock::now();
        auto next = pacer.Next(now, MainLoop::MsUntilNextTimer());
        if (next > now)
            std::this_thread::sleep_until(next);
    }

    for (int observer : observers)
        RemoveFrameObserver(observer);
    // A script still playing when the frame limit ends the run did not reach its end.
    bool scriptCutShort = script && !script->IsFinished() && !Application::IsQuitRequested();
    if (scriptCutShort)
        script->Abandon("the frame limit (--max-frames " + std::to_string(options.maxFrames) +
                        ") was reached before the script ended");
    // The scene goes while the preferences are still open, so code that runs as it unloads can
    // still use them.
    SceneManager::Unload();
    MainLoop::Reset();
    PlayerPrefs::Close();
    // The backend belongs to the window, which is destroyed when this function returns.
    gui::GUI::SetBackend(nullptr);
    Input::Reset();
    return scriptCutShort ? ScriptRunner::FailedExitCode : Application::ExitCode();
}

} // namespace engine
