/*
 * Keeps two lists of callbacks, filled through the Register functions and called in registration
 * order; running a list does not empty it.
 */
#include "engine/core/StartHooks.h"

#include <utility>
#include <vector>

namespace engine {

namespace {
struct Hook {
    std::string name;
    std::function<void()> function;
};
// Built on first call, so a registration from another source file's static initialiser finds the
// vector ready.
std::vector<Hook>& Hooks() {
    static std::vector<Hook> hooks;
    return hooks;
}
std::vector<std::function<void()>>& LogStarters() {
    static std::vector<std::function<void()>> starters;
    return starters;
}
} // namespace

void StartHooks::Register(std::string name, std::function<void()> hook) {
    Hooks().push_back({std::move(name), std::move(hook)});
}

void StartHooks::RunAll() {
    for (auto& hook : Hooks())
        hook.function();
}

void StartHooks::RegisterLogStarter(std::function<void()> starter) {
    LogStarters().push_back(std::move(starter));
}

void StartHooks::RunLogStarters() {
    for (auto& starter : LogStarters())
        starter();
}

} // namespace engine
