#include "engine/scene/CoroutineRunner.h"

#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/scene/Component.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace engine {

namespace {

struct Running {
    const Component* owner;
    Coroutine coroutine;
    int64_t yieldedFrame = 0;
    // A body cannot be disposed while it runs, so a stop that reaches it then waits for its step.
    bool advancing = false;
    bool stopRequested = false;
};

std::vector<std::unique_ptr<Running>>& AllRunning() {
    static std::vector<std::unique_ptr<Running>> running;
    return running;
}

// Steps running now; a step may start or stop coroutines, and the list is swept only outside steps.
int s_depth = 0;

void Advance(Running& running) {
    running.advancing = true;
    ++s_depth;
    try {
        running.coroutine.MoveNext();
    } catch (...) {
        Log::Unhandled(std::current_exception());
    }
    --s_depth;
    running.advancing = false;
    running.yieldedFrame = Time::FrameCount();
    if (running.stopRequested)
        running.coroutine.Dispose();
}

void RemoveFinished() {
    if (s_depth == 0)
        std::erase_if(AllRunning(), [](const std::unique_ptr<Running>& running) {
            return running->coroutine.IsFinished();
        });
}

} // namespace

void CoroutineRunner::Start(Component& owner, Coroutine coroutine) {
    if (owner.IsDestroyed()) {
        Log::Error("A coroutine was not started because its component '" + owner.Name() +
                   "' has been destroyed.");
        return;
    }
    AllRunning().push_back(std::make_unique<Running>(Running{&owner, std::move(coroutine)}));
    Running* running = AllRunning().back().get();
    Advance(*running);
    RemoveFinished();
}

void CoroutineRunner::StopAll(const Component& owner) {
    for (auto& running : AllRunning()) {
        if (running->owner != &owner)
            continue;
        if (running->advancing)
            running->stopRequested = true;
        else
            running->coroutine.Dispose();
    }
    RemoveFinished();
}

void CoroutineRunner::Update() {
    int64_t frame = Time::FrameCount();
    // Steps may start coroutines; walk the ones present now, each kept by the list until the sweep.
    std::vector<Running*> present;
    for (auto& running : AllRunning())
        present.push_back(running.get());
    for (Running* running : present) {
        if (running->coroutine.IsFinished())
            continue;
        if (running->owner->IsDestroyed()) {
            running->coroutine.Dispose();
            continue;
        }
        if (running->yieldedFrame >= frame || running->coroutine.IsWaiting())
            continue;
        Advance(*running);
    }
    RemoveFinished();
}

size_t CoroutineRunner::RunningCount() {
    return static_cast<size_t>(
        std::count_if(AllRunning().begin(), AllRunning().end(),
                      [](const auto& running) { return !running->coroutine.IsFinished(); }));
}

} // namespace engine
