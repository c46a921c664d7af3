// A code module of about 1 MiB for the hand-over benchmark: a small type table and read-only data
// that the loader maps like any module's code and constants.
#include "runtime/ModuleAbi.h"

namespace {

constexpr unsigned PaddingSize = 1024 * 1024 - 16 * 1024;
__attribute__((used)) const unsigned char Padding[PaddingSize] = {1};
volatile unsigned char s_sink;

void Touch() {
    s_sink = Padding[PaddingSize / 2];
}

} // namespace

static const QuenmarkMethodEntry EntryMethods[] = {{"Start", &Touch}, {"Stop", &Touch}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE(QUENMARK_BENCH_MODULE_NAME ".Entry", EntryMethods),
    QUENMARK_TYPE(QUENMARK_BENCH_MODULE_NAME ".Setup", EntryMethods),
};
QUENMARK_MODULE(QUENMARK_BENCH_MODULE_NAME, Types)
