#pragma once

#include "runtime/LoadImageErrorCode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class AotMetadataStore;

// The runtime's entry points for the ahead-of-time side of the game.
class RuntimeApi {
public:
    // Loads the metadata image of one of this build's ahead-of-time assemblies.
    static LoadImageErrorCode LoadMetadataForAOTAssembly(const std::vector<uint8_t>& bytes,
                                                         HomologousImageMode mode);
    static bool IsMetadataLoaded(std::string_view assemblyName);
    // Forgets every loaded metadata image, as a new start of the game would, so that tests can load
    // the same images again and see their first-load results.
    static void UnloadAllMetadata();

    // The id of this build, which its metadata images carry.
    static std::string_view BuildId();
    // This build's ahead-of-time assemblies, in load order.
    static const std::vector<std::string>& AotAssemblyNames();

private:
    static AotMetadataStore& Store();
};

} // namespace runtime
