/*
 * Starts the check of a package's cache and turns its outcome into an operation's status. A
 * missing cache folder is created and the operation completes inside Start. Otherwise a worker
 * runs FileCache::Check and returns a continuation that stores the result, logs it and completes
 * the operation. Exceptions on either path become a failed status with a message.
 */
#include "resources/InitializationOperation.h"

#include "engine/core/Log.h"

namespace resources {

namespace {

void LogCheck(const std::string& packageName, const FileCache::CheckResult& result, int verifyLevel) {
    if (result.recovered)
        engine::Log::Warning("Resource package '" + packageName +
                             "': the last download did not end cleanly; every cached file was "
                             "checked by its hash and " +
                             std::to_string(result.removed) + " removed");
    engine::Log::Info("Resource package '" + packageName + "': " + std::to_string(result.kept) +
                      " cached files kept, " + std::to_string(result.removed) + " removed (verification level " +
                      std::to_string(result.recovered ? 3 : verifyLevel) + ")");
}

std::string FailureText(const std::string& packageName, const std::exception& error) {
    return "Cannot initialise resource package '" + packageName + "': " + error.what();
}

} // namespace

std::shared_ptr<InitializationOperation>
InitializationOperation::Start(std::string packageName, std::shared_ptr<FileCache> cache, int verifyLevel) {
    auto operation = std::make_shared<InitializationOperation>();
    // The closures below hold this plain pointer and so do not keep the operation alive; the cache
    // is captured as a shared_ptr and lives as long as they need it.
    InitializationOperation* self = operation.get();
    // A first start has no cache to check: done at once, without a thread.
    try {
        if (cache->StartEmpty()) {
            // The result still has its initial values here: nothing kept, nothing removed, no
            // recovery.
            LogCheck(packageName, self->m_result, verifyLevel);
            self->Complete(OperationStatus::Succeed);
            return operation;
        }
    } catch (const std::exception& error) {
        self->Complete(OperationStatus::Failed, FailureText(packageName, error));
        return operation;
    }
    operation->RunOnWorker([self, packageName, cache, verifyLevel](std::stop_token stop) -> Continuation {
        try {
            FileCache::CheckResult result = cache->Check(verifyLevel, stop);
            return [self, packageName, result, verifyLevel] {
                self->m_result = result;
                LogCheck(packageName, result, verifyLevel);
                self->Complete(OperationStatus::Succeed);
            };
        } catch (const std::exception& error) {
            // The text is built now because the exception is gone once the handler is left.
            return [self, message = FailureText(packageName, error)] {
                self->Complete(OperationStatus::Failed, message);
            };
        }
    });
    return operation;
}

} // namespace resources
