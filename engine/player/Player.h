#pragma once

#include "engine/player/PlayerOptions.h"

#include <functional>

namespace engine {

// The game's main loop. One frame: time, posted work from other threads, input, component Start
// and Update, resumed coroutines, UI schedulers, the GUI pass, observers (front end, automation), then
// a pending scene load. Between frames the loop sleeps to its frame cap.
class Player {
public:
    // Sets up folders, preferences and the first scene, runs the start hooks, then frames until the
    // game quits or the frame limit is reached. Returns the exit code.
    static int Run(const PlayerOptions& options);

    static void Frame();

    // Called at the end of every frame, after the GUI pass (front ends, automation, tracing).
    static int AddFrameObserver(std::function<void()> observer);
    static void RemoveFrameObserver(int id);

    // Called at the start of every frame, before components update (input from the front end).
    static int AddFrameStartObserver(std::function<void()> observer);
};

} // namespace engine
