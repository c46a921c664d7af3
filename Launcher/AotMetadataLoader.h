#pragma once

#include "engine/core/Task.h"
#include "engine/scene/Component.h"

#include <string>
#include <vector>

// Hands the metadata images of the ahead-of-time assemblies to the code runtime at start-up.
class AotMetadataLoader : public engine::Component {
public:
    // Load order; each file is the name followed by MetadataFileSuffix.
    static const std::vector<std::string> AotAssemblyNames;
    static constexpr const char* MetadataFolderName = "AotMetadata";
    static constexpr const char* MetadataFileSuffix = ".aotmeta";

    static std::string GetVersionFolder();

    // Does all its work before it returns; the task it gives is already complete.
    engine::Task<void> LoadAllAsync();
};
