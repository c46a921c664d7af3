/*
 * Starts the packet catalogue by name through InvokeStatic, whose exceptions pass on to the
 * caller.
 */
#include "game/playcode/HotUpdate/PacketSetup.h"

#include "game/playcode/HotUpdate/InvokeStatic.h"

namespace HotUpdate {

void PacketSetup::Initialize() {
    InvokeStatic("QuenmarkPacket.PacketCatalog, QuenmarkPacket", "Initialize");
}

} // namespace HotUpdate
