#include "Launcher/AotReferenceCatalog.h"

#include "engine/scene/ComponentRegistry.h"

QUENMARK_REGISTER_COMPONENT(AotReferenceCatalog);

const std::vector<std::string> AotReferenceCatalog::AotAssemblyNames = {
    "libquenmark_engine_core.a", "libquenmark_engine_scene.a", "libquenmark_engine_player.a",
    "libquenmark_runtime.a", "libquenmark_resources.a",
    "libquenmark_websocket.a", "libquenmark_sharelib.a", "libquenmark_launcher.a",
    "libstdc++.so.6", "libcurl.so.4", "libsodium.so.23"};

void AotReferenceCatalog::KeepReferences() {}
