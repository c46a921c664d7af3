/*
 * Steps a time grid by one period per call, restarting it at now when a frame ran late.
 */
#include "engine/player/FramePacer.h"

namespace engine {

FramePacer::FramePacer(int fps, Clock::time_point firstFrame)
    : m_period(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      m_grid(firstFrame) {}

FramePacer::Clock::time_point FramePacer::Next(Clock::time_point now, double msUntilTimer) {
    m_grid += m_period;
    if (m_grid <= now)
        return m_grid = now; // a slow frame does not make the next ones rush
    if (msUntilTimer >= 0) {
        // Rounded up, so the frame never starts before the timer is due. At 60 frames a second the
        // reach past the grid is about 4.2 ms; m_grid stays unmoved.
        auto due = now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double, std::milli>(msUntilTimer));
        if (due > m_grid && due - m_grid <= m_period / 4)
            return due;
    }
    return m_grid;
}

} // namespace engine
