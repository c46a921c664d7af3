#pragma once

#include "resources/FileCache.h"
#include "resources/WorkerOperation.h"

#include <memory>
#include <string>

namespace resources {

// Brings a package's cache up: makes its folders, recovers from a download cut short, and checks
// the cached files at the verification level.
class InitializationOperation : public WorkerOperation {
public:
    static std::shared_ptr<InitializationOperation> Start(std::string packageName,
                                                          std::shared_ptr<FileCache> cache, int verifyLevel);

    // Valid after success.
    const FileCache::CheckResult& CheckResult() const { return m_result; }

private:
    FileCache::CheckResult m_result;
};

} // namespace resources
