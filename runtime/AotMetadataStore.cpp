/*
 * Decides whether a metadata image fits this build and remembers the names of the assemblies
 * accepted; the image itself is not kept.
 */
#include "runtime/AotMetadataStore.h"

#include "runtime/MetadataImage.h"

#include <algorithm>

namespace runtime {

AotMetadataStore::AotMetadataStore(std::string buildId, std::vector<std::string> aotAssemblyNames)
    : m_buildId(std::move(buildId)), m_aotAssemblyNames(std::move(aotAssemblyNames)) {}

LoadImageErrorCode AotMetadataStore::Load(const std::vector<uint8_t>& bytes, HomologousImageMode mode) {
    // An enum can hold other values through a cast from an integer.
    if (mode != HomologousImageMode::Consistent && mode != HomologousImageMode::SuperSet)
        return LoadImageErrorCode::INVALID_HOMOLOGOUS_MODE;
    MetadataImage image;
    if (auto code = MetadataImage::Read(bytes, image); code != LoadImageErrorCode::OK)
        return code;
    if (image.buildId != m_buildId)
        return LoadImageErrorCode::BUILD_MISMATCH;
    if (std::find(m_aotAssemblyNames.begin(), m_aotAssemblyNames.end(), image.assemblyName) ==
        m_aotAssemblyNames.end())
        return LoadImageErrorCode::ASSEMBLY_NOT_AOT;
    // Only the set needs the lock; the build id and the name list do not change after
    // construction.
    std::lock_guard lock(m_mutex);
    // Insert tests and records in one step, so of two threads loading the same assembly only one
    // gets OK.
    if (!m_loaded.insert(image.assemblyName).second)
        return LoadImageErrorCode::ALREADY_LOADED;
    return LoadImageErrorCode::OK;
}

bool AotMetadataStore::IsLoaded(std::string_view assemblyName) const {
    std::lock_guard lock(m_mutex);
    return m_loaded.find(assemblyName) != m_loaded.end();
}

void AotMetadataStore::Clear() {
    std::lock_guard lock(m_mutex);
    // Afterwards each assembly can be loaded again.
    m_loaded.clear();
}

} // namespace runtime
