/*
 * Supplies the method bodies that module variants put in their tables, in two kinds: those that
 * log their own full name when invoked, and those that throw a runtime_error to play a failing
 * setup or entry.
 */
#include "tests/modules/Variants.h"

#include "engine/core/Log.h"

#include <stdexcept>
#include <string>

namespace TestHotUpdate {

namespace {
void Ran(const char* method) {
    engine::Log::Info(std::string(method) + " ran");
}
} // namespace

void ModelSetupInitialize() {
    Ran("HotUpdate.ModelSetup.Initialize");
}
void PacketSetupInitialize() {
    Ran("HotUpdate.PacketSetup.Initialize");
}
void GameEntryStart() {
    Ran("HotUpdate.GameEntry.Start");
}
void ModelSetupThrow() {
    throw std::runtime_error("the model setup failed on purpose");
}
void GameEntryThrow() {
    throw std::runtime_error("the entry failed on purpose");
}
void GameEntryStop() {
    Ran("HotUpdate.GameEntry.Stop");
}

} // namespace TestHotUpdate
