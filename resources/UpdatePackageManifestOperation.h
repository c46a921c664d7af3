#pragma once

#include "resources/FileCache.h"
#include "resources/PackageManifest.h"
#include "resources/WorkerOperation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace resources {

// Makes one version's manifest the package's active one: fetches its hash file, takes the cached
// manifest when it matches, else fetches the manifest, checks it against the hash, refuses it as a
// whole when any entry is unsafe, and keeps it in the cache.
class UpdatePackageManifestOperation : public WorkerOperation {
public:
    struct Request {
        std::string packageName;
        std::string version;
        std::vector<std::string> hashUrls;
        std::vector<std::string> manifestUrls;
        int timeoutSeconds = 60;
        std::shared_ptr<FileCache> cache;
        // Main thread, on success, before the operation reports done.
        std::function<void(std::shared_ptr<const PackageManifest>)> onManifest;
    };

    static std::shared_ptr<UpdatePackageManifestOperation> Start(Request request);

    // After success.
    const std::shared_ptr<const PackageManifest>& Manifest() const { return m_manifest; }

private:
    std::shared_ptr<const PackageManifest> m_manifest;
};

} // namespace resources
