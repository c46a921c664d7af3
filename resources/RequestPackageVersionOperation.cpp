/*
 * Fetches a version text on a worker, trying the addresses in order until one gives a text that
 * passes CheckVersion. The worker does not change the operation itself: it returns a continuation
 * that stores the version and completes the operation, or fails it with the collected errors.
 */
#include "resources/RequestPackageVersionOperation.h"

#include "resources/HttpFetch.h"
#include "resources/PackageNames.h"

namespace resources {

namespace {

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    // A text of nothing but white space gives an empty string, which CheckVersion then refuses.
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

} // namespace

std::shared_ptr<RequestPackageVersionOperation>
RequestPackageVersionOperation::Start(std::string packageName, std::vector<std::string> urls,
                                      int timeoutSeconds) {
    auto operation = std::make_shared<RequestPackageVersionOperation>();
    RequestPackageVersionOperation* self = operation.get();
    // `self` is a raw pointer, so the operation must outlive both the worker and the continuation
    // it returns.
    operation->RunOnWorker([self, packageName, urls, timeoutSeconds](std::stop_token stop) -> Continuation {
        std::string errors;
        for (auto& url : urls) {
            auto body = HttpFetch::Get(url, timeoutSeconds, 4096, stop);
            std::string error = body.ErrorMessage();
            if (body) {
                std::string version = Trimmed(body.Value());
                auto checked = PackageNames::CheckVersion(version);
                if (checked)
                    return [self, version] {
                        // Set before Complete, so that whoever learns of the success can read
                        // PackageVersion at once.
                        self->m_version = version;
                        self->Complete(OperationStatus::Succeed);
                    };
                error = url + ": " + checked.ErrorMessage();
            }
            // A reply that is no valid version counts like a failed fetch: its error is kept and
            // the next address is tried.
            errors += (errors.empty() ? "" : "; ") + error;
            if (stop.stop_requested())
                break;
        }
        if (urls.empty())
            errors = "the remote services gave no address for " + PackageNames::VersionFile(packageName);
        std::string message = "Cannot get the version of resource package '" + packageName + "': " + errors +
                              ". Check the resource server address and that the package is published there.";
        return [self, message] { self->Complete(OperationStatus::Failed, message); };
    });
    return operation;
}

} // namespace resources
