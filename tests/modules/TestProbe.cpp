// TestProbe: a module for the runtime's own tests. Each copy loaded has its own call counter.
#include "engine/core/Log.h"
#include "runtime/ModuleAbi.h"

#include <stdexcept>
#include <string>

namespace {

int s_calls = 0;

void Bump() {
    engine::Log::Info("TestProbe call " + std::to_string(++s_calls));
}
void Throw() {
    throw std::runtime_error("the probe failed on purpose");
}
void ThrowNonStandard() {
    throw 42;
}

} // namespace

static const QuenmarkMethodEntry CallsMethods[] = {
    {"Bump", &Bump}, {"Throw", &Throw}, {"ThrowNonStandard", &ThrowNonStandard}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE("TestProbe.Calls", CallsMethods),
    QUENMARK_TYPE_WITHOUT_METHODS("TestProbe.Nested.Empty"),
};
QUENMARK_MODULE("TestProbe", Types)
