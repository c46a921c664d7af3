#pragma once

#include "engine/core/Coroutine.h"

#include <cstddef>

namespace engine {

class Component;

// Runs the coroutines that components start. The first step runs at once, inside the start; each
// further step runs at the first frame after the one in which the coroutine yielded, once the
// yielded operation is done (checked once per frame). The coroutines of a destroyed component are
// disposed. An error that leaves a coroutine ends it and is reported as unhandled.
class CoroutineRunner {
public:
    static void Start(Component& owner, Coroutine coroutine);
    // Disposes every coroutine the component started.
    static void StopAll(const Component& owner);
    // Advances the coroutines whose wait is over. Called by the player once per frame.
    static void Update();
    // Coroutines started and not yet ended.
    static size_t RunningCount();
};

} // namespace engine
