#pragma once

#include <cstdint>

namespace engine {

class Clock;

// Time as game code reads it; the main loop updates the frame values.
class Time {
public:
    // Seconds since the player started, read from the clock at the moment of the call.
    static float RealtimeSinceStartup();
    // Duration of the last frame in seconds.
    static float DeltaTime();
    static int64_t FrameCount();

    // Milliseconds since start, in double precision; used by the loop's timers.
    static double NowMs();

    // The player owns the clock; a test installs a manual one. Null restores the real clock.
    static void SetClock(Clock* clock);
    static Clock& CurrentClock();

    // Called by the main loop at the start of each frame.
    static void BeginFrame();
    static void Reset();
};

} // namespace engine
