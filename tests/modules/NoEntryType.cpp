// HotUpdate without HotUpdate.GameEntry.
#include "runtime/ModuleAbi.h"
#include "tests/modules/Variants.h"

// Exports a module table whose two setup types point at the shared functions that log their run,
// so a test can tell from the log whether they were invoked.
static const QuenmarkMethodEntry ModelSetupMethods[] = {{"Initialize", &TestHotUpdate::ModelSetupInitialize}};
static const QuenmarkMethodEntry PacketSetupMethods[] = {
    {"Initialize", &TestHotUpdate::PacketSetupInitialize}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE("HotUpdate.ModelSetup", ModelSetupMethods),
    QUENMARK_TYPE("HotUpdate.PacketSetup", PacketSetupMethods),
};
QUENMARK_MODULE("HotUpdate", Types)
