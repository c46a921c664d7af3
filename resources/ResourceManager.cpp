/*
 * Keeps the process's packages in a map by name and ties libcurl's global set-up to the same start
 * and end. Initialize comes first: creating, finding and removing packages throw without it. The
 * state is two plain statics without a lock.
 */
#include "resources/ResourceManager.h"

#include "resources/PackageNames.h"

#include <curl/curl.h>

#include <map>
#include <stdexcept>

namespace resources {

namespace {

bool s_initialized = false;
std::map<std::string, std::shared_ptr<ResourcePackage>> s_packages;

void RequireInitialized() {
    if (!s_initialized)
        throw std::logic_error(
            "The resource manager is not initialised: call ResourceManager::Initialize first");
}

} // namespace

void ResourceManager::Initialize() {
    // A second call must not reach curl_global_init, since Destroy makes a single matching
    // curl_global_cleanup.
    if (s_initialized)
        throw std::logic_error(
            "The resource manager is already initialised; check ResourceManager::IsInitialized "
            "before initialising it");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    s_initialized = true;
}

bool ResourceManager::IsInitialized() {
    return s_initialized;
}

std::shared_ptr<ResourcePackage> ResourceManager::GetPackage(const std::string& name) {
    RequireInitialized();
    auto found = s_packages.find(name);
    return found == s_packages.end() ? nullptr : found->second;
}

std::shared_ptr<ResourcePackage> ResourceManager::CreatePackage(const std::string& name) {
    RequireInitialized();
    // The name becomes a folder below the cache root and part of the server's file names, so it is
    // checked before a package exists.
    if (auto checked = PackageNames::CheckPackageName(name); !checked)
        throw std::invalid_argument("Cannot create resource package '" + name +
                                    "': " + checked.ErrorMessage());
    if (s_packages.count(name))
        throw std::logic_error("Resource package '" + name + "' exists already; look it up with GetPackage");
    auto package = std::make_shared<ResourcePackage>(name);
    s_packages[name] = package;
    return package;
}

bool ResourceManager::RemovePackage(const std::string& name) {
    RequireInitialized();
    auto found = s_packages.find(name);
    if (found == s_packages.end())
        return false;
    // The local pointer keeps the package alive after the erase. Erasing comes first, so a handler
    // that runs during Shutdown, such as a downloader's finish callback, already finds the name
    // free.
    auto package = found->second;
    s_packages.erase(found);
    package->Shutdown("resource package '" + name +
                      "' was removed from the resource manager; create it again to use it");
    return true;
}

void ResourceManager::Destroy() {
    // Packages are shut down before curl_global_cleanup, since running operations may still use
    // libcurl.
    for (auto& [name, package] : s_packages)
        package->Shutdown("the resource manager was shut down");
    s_packages.clear();
    if (s_initialized)
        curl_global_cleanup();
    s_initialized = false;
}

} // namespace resources
