#pragma once

#include "resources/WorkerOperation.h"

#include <memory>
#include <string>
#include <vector>

namespace resources {

// Asks the server for a package's current version text; tries each address in turn.
class RequestPackageVersionOperation : public WorkerOperation {
public:
    static std::shared_ptr<RequestPackageVersionOperation>
    Start(std::string packageName, std::vector<std::string> urls, int timeoutSeconds);

    // The version text, after success.
    const std::string& PackageVersion() const { return m_version; }

private:
    std::string m_version;
};

} // namespace resources
