#pragma once

#include "runtime/LoadImageErrorCode.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The metadata images loaded for the ahead-of-time assemblies of one build. Each assembly's
// metadata is loaded once; a second image for it gives ALREADY_LOADED and leaves the first in place.
class AotMetadataStore {
public:
    AotMetadataStore(std::string buildId, std::vector<std::string> aotAssemblyNames);

    // Checks in this order: the mode, the image's format, its build, its assembly, an earlier load.
    LoadImageErrorCode Load(const std::vector<uint8_t>& bytes, HomologousImageMode mode);
    bool IsLoaded(std::string_view assemblyName) const;
    void Clear();

private:
    std::string m_buildId;
    std::vector<std::string> m_aotAssemblyNames;
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_loaded;
};

} // namespace runtime
