/*
 * Builds a file's two addresses by joining each base and the name with a slash, main base first.
 */
#include "Launcher/RemoteUrlProvider.h"

RemoteUrlProvider::RemoteUrlProvider(std::string mainBaseUrl, std::string fallbackBaseUrl)
    : mainBaseUrl(std::move(mainBaseUrl)), fallbackBaseUrl(std::move(fallbackBaseUrl)) {}

std::vector<std::string> RemoteUrlProvider::GetUrls(const std::string& fileName) {
    return {mainBaseUrl + "/" + fileName, fallbackBaseUrl + "/" + fileName};
}
