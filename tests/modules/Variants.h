#pragma once

// The methods that the test variants of the main play-code module are made of. Each one that runs
// logs "<Type>.<Method> ran", so a test sees what was invoked and in which order.
namespace TestHotUpdate {

void ModelSetupInitialize();
void PacketSetupInitialize();
void GameEntryStart();
void ModelSetupThrow();
void GameEntryThrow();
void GameEntryStop();

} // namespace TestHotUpdate
