/*
 * Fills the table of message names by id and logs its size. Packets returns a reference to it,
 * empty until Initialize has run.
 */
#include "game/playcode/QuenmarkPacket/PacketCatalog.h"

#include "engine/core/Log.h"

namespace QuenmarkPacket {

namespace {
std::map<uint16_t, std::string> s_packets;
}

void PacketCatalog::Initialize() {
    s_packets = {{1, "Login"}, {2, "EnterWorld"}, {3, "Move"}, {4, "Chat"}};
    engine::Log::Info("Quenmark packets: " + std::to_string(s_packets.size()) + " message kinds ready");
}

const std::map<uint16_t, std::string>& PacketCatalog::Packets() {
    return s_packets;
}

} // namespace QuenmarkPacket
