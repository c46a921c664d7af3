/*
 * Checks when the next frame starts, with every time point made up from a fixed start rather than
 * read from a clock. Each test builds a pacer for 60 frames a second and feeds Next the time a
 * frame ended and the milliseconds until a timer, where -1 means there is none. The time Next
 * returns is then taken as the following frame's start, so one pacer's calls build on each other.
 */
#include "engine/player/FramePacer.h"

#include <gtest/gtest.h>

using engine::FramePacer;
using namespace std::chrono_literals;

namespace {

constexpr auto Period = std::chrono::duration_cast<FramePacer::Clock::duration>(std::chrono::duration<double>(1.0 / 60));

double Ms(FramePacer::Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

TEST(FramePacerTest, FramesKeepTheGridUnlessATimerEndsJustAfterAFrameIsDue) {
    struct Case {
        const char* what;
        FramePacer::Clock::duration frameEnds; // after the last frame was due
        double msUntilTimer;
        FramePacer::Clock::duration starts; // the next frame, after the last one was due
    };
    const auto due = Period; // the next frame's place on the grid
    // With a period of about 16.67 ms, a timer ending at 16.97 ms moves the frame there, as does
    // one at 20.83 ms, a quarter of a period late. One at 22.67 ms is past that limit, so the
    // frame stays at 16.67 ms.
    for (const Case& test : {
             Case{"no timer", 2ms, -1, due},
             Case{"a timer that ends before the frame is due", 2ms, 5, due},
             Case{"a timer that ends as the frame is due", 2ms, Ms(due - 2ms), due},
             Case{"a timer that ends just after: the frame waits for it", 2ms, Ms(due - 2ms) + 0.3, due + 300us},
             Case{"a timer a quarter of a frame after: still waited for", 1ms, Ms(due + Period / 4 - 1ms), due + Period / 4},
             Case{"a timer later than that: the frame keeps its place", 1ms, Ms(due - 1ms) + 6, due},
             Case{"a frame that ran late: the next starts at once", due + 5ms, -1, due + 5ms},
             Case{"late, with a timer due: at once all the same", due + 5ms, 0.2, due + 5ms},
         }) {
        SCOPED_TRACE(test.what);
        auto start = FramePacer::Clock::time_point{} + 1h;
        FramePacer pacer(60, start);
        auto next = pacer.Next(start + test.frameEnds, test.msUntilTimer);
        EXPECT_NEAR(Ms(next - start), Ms(test.starts), 0.001);
    }
}

TEST(FramePacerTest, AFrameThatWaitedForATimerLeavesTheGridWhereItWas) {
    auto start = FramePacer::Clock::time_point{} + 1h;
    FramePacer pacer(60, start);
    auto late = pacer.Next(start + 1ms, Ms(Period - 1ms) + 0.5);
    EXPECT_GT(late, start + Period);
    // The late frame began about 17.17 ms after the start, yet the next is due at 33.33 ms, not at
    // 33.83 ms.
    EXPECT_EQ(pacer.Next(late + 1ms, -1), start + 2 * Period);
}

TEST(FramePacerTest, AfterALateFrameTheGridStartsAgainFromIt) {
    auto start = FramePacer::Clock::time_point{} + 1h;
    FramePacer pacer(60, start);
    auto late = start + 3 * Period;
    EXPECT_EQ(pacer.Next(late, -1), late);
    EXPECT_EQ(pacer.Next(late + 1ms, -1), late + Period);
}

// A wait of three frames, measured from inside a frame, resumes at the third frame from there.
TEST(FramePacerTest, AWaitOfWholeFramesResumesOnTimeAtTheFrameItEndsIn) {
    auto start = FramePacer::Clock::time_point{} + 1h;
    FramePacer pacer(60, start);
    auto frame = start;
    // The third frame is due at 50 ms and the wait ends at 50.4 ms. Holding that frame back 0.4 ms
    // ends the loop; starting it on the grid would take a fourth frame, at 66.67 ms.
    auto waitEnds = start + 400us + 50ms; // begun 0.4 ms into the first frame
    int frames = 0;
    while (frame < waitEnds) {
        auto now = frame + 1ms;
        frame = pacer.Next(now, Ms(waitEnds - now));
        ++frames;
    }
    EXPECT_EQ(frames, 3);
    EXPECT_GE(frame, waitEnds);
}
