#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace QuenmarkPacket {

// The messages the game exchanges with its server, by id.
class PacketCatalog {
public:
    static void Initialize();
    static const std::map<uint16_t, std::string>& Packets();
};

} // namespace QuenmarkPacket
