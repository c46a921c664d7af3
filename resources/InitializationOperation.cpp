#include "resources/InitializationOperation.h"

#include "engine/core/Log.h"

namespace resources {

std::shared_ptr<InitializationOperation>
InitializationOperation::Start(std::string packageName, std::shared_ptr<FileCache> cache, int verifyLevel) {
    auto operation = std::make_shared<InitializationOperation>();
    InitializationOperation* self = operation.get();
    operation->RunOnWorker([self, packageName, cache, verifyLevel](std::stop_token stop) -> Continuation {
        try {
            FileCache::CheckResult result = cache->Check(verifyLevel, stop);
            return [self, packageName, result, verifyLevel] {
                self->m_result = result;
                if (result.recovered)
                    engine::Log::Warning("Resource package '" + packageName +
                                         "': the last download did not end cleanly; every cached file was "
                                         "checked by its hash and " +
                                         std::to_string(result.removed) + " removed");
                engine::Log::Info("Resource package '" + packageName + "': " + std::to_string(result.kept) +
                                  " cached files kept, " + std::to_string(result.removed) +
                                  " removed (verification level " +
                                  std::to_string(result.recovered ? 3 : verifyLevel) + ")");
                self->Complete(OperationStatus::Succeed);
            };
        } catch (const std::exception& error) {
            std::string message = "Cannot initialise resource package '" + packageName + "': " + error.what();
            return [self, message] { self->Complete(OperationStatus::Failed, message); };
        }
    });
    return operation;
}

} // namespace resources
