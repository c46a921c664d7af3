#pragma once

// Shared set-up of the resource manager tests: a package built from content written by the test,
// served by in-process HTTP servers (main and fallback), and a cache under the test's data folder.

#include "resources/InitializationOperation.h"
#include "resources/PackageBuilder.h"
#include "resources/RequestPackageVersionOperation.h"
#include "resources/ResourceDownloaderOperation.h"
#include "resources/ResourceManager.h"
#include "resources/UpdatePackageManifestOperation.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace resources_test {

// Stands in for the launcher's address source: main base + "/" + name, then fallback base + "/" + name.
class FakeRemoteServices : public resources::IRemoteServices {
public:
    FakeRemoteServices(std::string mainBase, std::string fallbackBase)
        : m_main(std::move(mainBase)), m_fallback(std::move(fallbackBase)) {}

    std::vector<std::string> GetUrls(const std::string& fileName) override {
        asked.push_back(fileName);
        return {m_main + "/" + fileName, m_fallback + "/" + fileName};
    }

    std::vector<std::string> asked;

private:
    std::string m_main;
    std::string m_fallback;
};

// Deterministic bytes that differ from file to file.
std::string Bytes(size_t size, unsigned seed);

// Every file in a package's files folder, partial downloads aside, holds what its name says.
void ExpectOnlyVerifiedFilesIn(const std::filesystem::path& filesFolder);

class PackageFixture : public testing_support::EngineFixture {
protected:
    static constexpr const char* Package = "Main";

    void SetUp() override;
    void TearDown() override;

    // Writes the content files and packs them as `version` into the served folder.
    resources::PackageManifest Publish(const std::map<std::string, std::string>& files, const std::string& version);
    std::filesystem::path CacheRoot() const { return dataDir / "cache"; }
    std::filesystem::path PackageCache() const { return CacheRoot() / Package; }

    // The package, created on first use, initialised with main and fallback bases (default: the two
    // servers) and a low-speed window of `stallSeconds`; returns the initialisation after it finished.
    std::shared_ptr<resources::InitializationOperation>
    Initialize(int level = 1, std::string mainBase = "", std::string fallbackBase = "", int stallSeconds = 3);
    // Version request, then manifest update; true when both succeeded.
    bool UpdateManifest();
    // Creates, begins and awaits a downloader.
    std::shared_ptr<resources::ResourceDownloaderOperation> Download(int maxInFlight = 10, int tries = 3);
    // Like a new run of the game: the manager destroyed and initialised again, same cache folder.
    void Restart();

    bool Await(resources::AsyncOperation& operation, double timeoutMs = 20000);
    void ExpectCacheHoldsOnlyVerifiedFiles() { ExpectOnlyVerifiedFilesIn(PackageCache() / "files"); }
    // Names of the cached files, or of the partial downloads, in the package's cache.
    std::set<std::string> CachedNames(bool partials = false) const;
    std::vector<std::string> ContentRequests(testing_support::TestHttpServer& server) const;

    std::filesystem::path contentDir;
    std::filesystem::path servedDir;
    std::unique_ptr<testing_support::TestHttpServer> mainServer;
    std::unique_ptr<testing_support::TestHttpServer> fallbackServer;
    std::shared_ptr<FakeRemoteServices> remote;
    std::shared_ptr<resources::ResourcePackage> package;
};

} // namespace resources_test
