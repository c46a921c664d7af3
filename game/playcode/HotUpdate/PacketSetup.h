#pragma once

namespace HotUpdate {

// Brings up the message catalogue of the QuenmarkPacket assembly, which is loaded before this one.
class PacketSetup {
public:
    static void Initialize();
};

} // namespace HotUpdate
