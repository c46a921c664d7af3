#pragma once

#include "resources/IRemoteServices.h"

#include <string>
#include <vector>

// The two addresses of a package file: on the chosen resource server, then on the fallback base.
class RemoteUrlProvider : public resources::IRemoteServices {
public:
    RemoteUrlProvider(std::string mainBaseUrl, std::string fallbackBaseUrl);

    std::vector<std::string> GetUrls(const std::string& fileName) override;

    const std::string mainBaseUrl;
    const std::string fallbackBaseUrl;
};
