// HotUpdate without HotUpdate.ModelSetup.
#include "runtime/ModuleAbi.h"
#include "tests/modules/Variants.h"

// Exports a module table with the second setup type and the entry, both wired to logging
// functions, so a run of either would show in the log.
static const QuenmarkMethodEntry PacketSetupMethods[] = {
    {"Initialize", &TestHotUpdate::PacketSetupInitialize}};
static const QuenmarkMethodEntry GameEntryMethods[] = {{"Start", &TestHotUpdate::GameEntryStart}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE("HotUpdate.PacketSetup", PacketSetupMethods),
    QUENMARK_TYPE("HotUpdate.GameEntry", GameEntryMethods),
};
QUENMARK_MODULE("HotUpdate", Types)
