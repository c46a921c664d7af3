#include "engine/core/StartHooks.h"

#include <utility>
#include <vector>

namespace engine {

namespace {
struct Hook {
    std::string name;
    std::function<void()> function;
    StartHooks::Moment moment;
};
std::vector<Hook>& Hooks() {
    static std::vector<Hook> hooks;
    return hooks;
}
} // namespace

void StartHooks::Register(std::string name, std::function<void()> hook, Moment moment) {
    Hooks().push_back({std::move(name), std::move(hook), moment});
}

void StartHooks::RunAll(Moment moment) {
    for (auto& hook : Hooks())
        if (hook.moment == moment)
            hook.function();
}

} // namespace engine
