/*
 * Lists PacketCatalog's Initialize under the names that PacketSetup in HotUpdate asks for, so the
 * two spellings must agree.
 */
#include "game/playcode/QuenmarkPacket/PacketCatalog.h"
#include "runtime/ModuleAbi.h"

static const QuenmarkMethodEntry PacketCatalogMethods[] = {
    {"Initialize", &QuenmarkPacket::PacketCatalog::Initialize}};
static const QuenmarkTypeEntry Types[] = {
    QUENMARK_TYPE("QuenmarkPacket.PacketCatalog", PacketCatalogMethods)};
QUENMARK_MODULE("QuenmarkPacket", Types)
