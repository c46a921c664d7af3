#pragma once

#include "resources/ResourcePackage.h"

#include <memory>
#include <string>

namespace resources {

// The resource manager library: the packages of this process by name. Main thread only.
class ResourceManager {
public:
    // Throws std::logic_error when the library was initialised already.
    static void Initialize();
    static bool IsInitialized();
    // The package of that name, or null. Throws std::logic_error before Initialize.
    static std::shared_ptr<ResourcePackage> GetPackage(const std::string& name);
    // Throws std::logic_error before Initialize or when the name is taken, std::invalid_argument
    // for a name that cannot be a folder name.
    static std::shared_ptr<ResourcePackage> CreatePackage(const std::string& name);
    // Shuts the package down (its running operations fail with a text saying it was removed, their
    // workers stopped) and forgets it, so the name can be created anew; its cache on disk stays.
    // False when there is no package of that name. Throws std::logic_error before Initialize.
    static bool RemovePackage(const std::string& name);
    // Aborts every running operation, waits for the caches' last sync and forgets the packages.
    static void Destroy();
};

} // namespace resources
