/*
 * Describes this module to the runtime: a table for each type pairs method names with functions,
 * and Types gathers those tables for QUENMARK_MODULE. The names are plain strings, so renaming a
 * C++ method does not change its entry.
 */
#include "game/playcode/HotUpdate/GameEntry.h"
#include "game/playcode/HotUpdate/ModelSetup.h"
#include "game/playcode/HotUpdate/PacketSetup.h"
#include "runtime/ModuleAbi.h"

static const QuenmarkMethodEntry ModelSetupMethods[] = {{"Initialize", &HotUpdate::ModelSetup::Initialize}};
static const QuenmarkMethodEntry PacketSetupMethods[] = {{"Initialize", &HotUpdate::PacketSetup::Initialize}};
static const QuenmarkMethodEntry GameEntryMethods[] = {{"Start", &HotUpdate::GameEntry::Start}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE("HotUpdate.ModelSetup", ModelSetupMethods),
    QUENMARK_TYPE("HotUpdate.PacketSetup", PacketSetupMethods),
    QUENMARK_TYPE("HotUpdate.GameEntry", GameEntryMethods),
};
QUENMARK_MODULE("HotUpdate", Types)
