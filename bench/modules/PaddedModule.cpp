// A code module of about 1 MiB for the hand-over benchmark: read-only data that the loader maps
// like any module's code and constants, and the types the launcher enters the main module by.
#include "runtime/ModuleAbi.h"

namespace {

constexpr unsigned PaddingSize = 1024 * 1024 - 16 * 1024;
__attribute__((used)) const unsigned char Padding[PaddingSize] = {1};
volatile unsigned char s_sink;

void Touch() {
    s_sink = Padding[PaddingSize / 2];
}

} // namespace

static const QuenmarkMethodEntry SetupMethods[] = {{"Initialize", &Touch}};
static const QuenmarkMethodEntry EntryMethods[] = {{"Start", &Touch}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE(QUENMARK_BENCH_MODULE_NAME ".ModelSetup", SetupMethods),
    QUENMARK_TYPE(QUENMARK_BENCH_MODULE_NAME ".PacketSetup", SetupMethods),
    QUENMARK_TYPE(QUENMARK_BENCH_MODULE_NAME ".GameEntry", EntryMethods),
};
QUENMARK_MODULE(QUENMARK_BENCH_MODULE_NAME, Types)
