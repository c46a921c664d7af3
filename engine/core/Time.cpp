/*
 * Derives frame time and frame count from a replaceable clock. BeginFrame samples it once, so
 * DeltaTime stays constant within a frame, while NowMs reads it anew.
 */
#include "engine/core/Time.h"

#include "engine/core/Clock.h"

namespace engine {

namespace {
RealClock s_realClock;
Clock* s_clock = &s_realClock;
double s_lastFrameSeconds = 0;
float s_deltaTime = 0;
int64_t s_frameCount = 0;
} // namespace

float Time::RealtimeSinceStartup() { return static_cast<float>(s_clock->NowSeconds()); }
float Time::DeltaTime() { return s_deltaTime; }
int64_t Time::FrameCount() { return s_frameCount; }
double Time::NowMs() { return s_clock->NowSeconds() * 1000.0; }

void Time::SetClock(Clock* clock) {
    s_clock = clock ? clock : &s_realClock;
    // Rebased so the next delta does not span two different clocks.
    s_lastFrameSeconds = s_clock->NowSeconds();
}

Clock& Time::CurrentClock() { return *s_clock; }

void Time::BeginFrame() {
    double now = s_clock->NowSeconds();
    // The first frame has no predecessor, so its delta is 0.
    s_deltaTime = s_frameCount == 0 ? 0.0f : static_cast<float>(now - s_lastFrameSeconds);
    s_lastFrameSeconds = now;
    ++s_frameCount;
}

void Time::Reset() {
    s_lastFrameSeconds = s_clock->NowSeconds();
    s_deltaTime = 0;
    s_frameCount = 0;
}

} // namespace engine
