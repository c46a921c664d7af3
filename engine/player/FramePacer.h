#pragma once

#include <chrono>

namespace engine {

// When the frame loop starts its frames: on a fixed grid at the set rate, except that a frame due
// just before a timed wait ends waits for it, up to a quarter of a frame. A wait of whole frames
// (50 ms at 60 frames a second) then resumes after three frames instead of four, and still lasts
// its full time. A frame that ran late starts the next one at once, and the grid begins again there.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    FramePacer(int fps, Clock::time_point firstFrame);

    // When the next frame starts, once a frame has ended at `now`; `msUntilTimer` is how long until
    // the earliest timed wait is due, negative when there is none.
    Clock::time_point Next(Clock::time_point now, double msUntilTimer);

private:
    Clock::duration m_period;
    Clock::time_point m_grid; // when the last frame was due
};

} // namespace engine
