/*
 * Static entry points that forward metadata calls to one process-wide store, which is created on
 * first use from this build's id and its list of ahead-of-time assemblies.
 */
#include "runtime/RuntimeApi.h"

#include "runtime/AotMetadataStore.h"
#include "runtime/GeneratedBuildInfo.h"

namespace runtime {

LoadImageErrorCode RuntimeApi::LoadMetadataForAOTAssembly(const std::vector<uint8_t>& bytes,
                                                          HomologousImageMode mode) {
    return Store().Load(bytes, mode);
}

bool RuntimeApi::IsMetadataLoaded(std::string_view assemblyName) {
    return Store().IsLoaded(assemblyName);
}

void RuntimeApi::UnloadAllMetadata() {
    Store().Clear();
}

std::string_view RuntimeApi::BuildId() {
    return QUENMARK_BUILD_ID;
}

const std::vector<std::string>& RuntimeApi::AotAssemblyNames() {
    static const std::vector<std::string> names = {QUENMARK_AOT_ASSEMBLY_NAMES};
    return names;
}

AotMetadataStore& RuntimeApi::Store() {
    // A local static is initialised once, even when several threads make the first call together.
    static AotMetadataStore store(std::string(BuildId()), AotAssemblyNames());
    return store;
}

} // namespace runtime
