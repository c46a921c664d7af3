/*
 * Builds the surroundings for the package tests and drives operations to their end on the test's
 * thread. Publish packs content into the folder that both HTTP servers serve; Initialize,
 * UpdateManifest and Download then have to run in that order, since each uses the state the one
 * before left in the package. Each of them steps frames through Await until its operation is done.
 * The remaining helpers inspect the cache on disk and the requests the servers saw.
 */
#include "tests/resources/PackageFixture.h"

#include "resources/FileCache.h"

#include <random>

namespace resources_test {

using namespace resources;
namespace fs = std::filesystem;

std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    // Each draw fills four bytes, lowest first, whatever the machine's byte order. For size 6 the
    // second draw fills only bytes 4 and 5, and size 0 draws nothing.
    for (size_t i = 0; i < size; i += 4) {
        uint32_t value = random();
        for (size_t j = 0; j < 4 && i + j < size; ++j)
            bytes[i + j] = char(value >> (8 * j));
    }
    return bytes;
}

void PackageFixture::SetUp() {
    // Set ahead of the base set-up so that it already holds when the engine starts; the downloads
    // run against real sockets and timeouts.
    useRealClock = true;
    EngineFixture::SetUp();
    contentDir = dataDir.parent_path() / "content";
    servedDir = dataDir.parent_path() / "served";
    fs::create_directories(servedDir);
    mainServer = std::make_unique<testing_support::TestHttpServer>();
    fallbackServer = std::make_unique<testing_support::TestHttpServer>();
    mainServer->ServeDirectory(servedDir);
    fallbackServer->ServeDirectory(servedDir);
    ResourceManager::Initialize();
}

void PackageFixture::TearDown() {
    package.reset();
    // The manager goes before the servers, so work still in flight is ended while its server
    // exists.
    ResourceManager::Destroy();
    mainServer.reset();
    fallbackServer.reset();
    EngineFixture::TearDown();
}

PackageManifest PackageFixture::Publish(const std::map<std::string, std::string>& files,
                                        const std::string& version) {
    // Only the content folder is emptied. The served folder keeps what earlier calls packed, so
    // older versions stay available.
    fs::remove_all(contentDir);
    for (auto& [name, content] : files)
        testing_support::WriteFile(contentDir / name, content);
    // With no files given, nothing above has created the folder that Build reads.
    fs::create_directories(contentDir);
    return PackageBuilder::Build(contentDir, servedDir, Package, version);
}

std::shared_ptr<InitializationOperation>
PackageFixture::Initialize(int level, std::string mainBase, std::string fallbackBase, int stallSeconds) {
    if (mainBase.empty())
        mainBase = mainServer->BaseUrl();
    if (fallbackBase.empty())
        fallbackBase = fallbackServer->BaseUrl();
    package = ResourceManager::GetPackage(Package);
    // An existing package is reused, which lets a test initialise again after a failed attempt.
    if (!package)
        package = ResourceManager::CreatePackage(Package);
    remote = std::make_shared<FakeRemoteServices>(mainBase, fallbackBase);
    auto parameters = FileSystemParameters::CreateCacheFileSystemParameters(remote, CacheRoot());
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, level);
    parameters.AddParameter(FileSystemParametersDefine::DOWNLOAD_STALL_TIMEOUT, stallSeconds);
    HostPlayModeParameters host;
    host.CacheFileSystemParameters = parameters;
    auto operation = package->InitializeAsync(host);
    // Checks only that the operation ended; callers judge the status, since some expect a failure.
    EXPECT_TRUE(Await(*operation));
    return operation;
}

bool PackageFixture::UpdateManifest() {
    auto version = package->RequestPackageVersionAsync(true, 5);
    if (!Await(*version) || version->Status() != OperationStatus::Succeed) {
        ADD_FAILURE() << "version request: " << version->Error();
        return false;
    }
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 5);
    if (!Await(*manifest) || manifest->Status() != OperationStatus::Succeed) {
        ADD_FAILURE() << "manifest update: " << manifest->Error();
        return false;
    }
    return true;
}

std::shared_ptr<ResourceDownloaderOperation> PackageFixture::Download(int maxInFlight, int tries) {
    auto downloader = package->CreateResourceDownloader(maxInFlight, tries);
    downloader->BeginDownload();
    EXPECT_TRUE(Await(*downloader));
    return downloader;
}

void PackageFixture::Restart() {
    package.reset();
    ResourceManager::Destroy();
    ResourceManager::Initialize();
}

// True once the operation is done, failed ones included; false when the time ran out.
bool PackageFixture::Await(AsyncOperation& operation, double timeoutMs) {
    return RunUntil([&] { return operation.IsDone(); }, timeoutMs, 1);
}

void ExpectOnlyVerifiedFilesIn(const fs::path& filesFolder) {
    for (auto& entry : fs::recursive_directory_iterator(filesFolder)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory() || name.ends_with(".part"))
            continue;
        // A name is 32 hex digits of the hash, one separator and the size in decimal, so at least
        // 34 characters; a 2000-byte file has "2000" from index 33. The assertion leaves the
        // function before substr could throw on a shorter name.
        ASSERT_GE(name.size(), 34u) << name;
        EXPECT_EQ(ContentHash::OfFile(entry.path()).ToHex(), name.substr(0, 32)) << name;
        EXPECT_EQ(std::to_string(fs::file_size(entry.path())), name.substr(33)) << name;
    }
}

std::set<std::string> PackageFixture::CachedNames(bool partials) const {
    std::set<std::string> names;
    std::error_code error;
    // The error_code overloads turn a missing folder into an empty set where the plain ones would
    // throw.
    for (auto it = fs::recursive_directory_iterator(PackageCache() / "files", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!it->is_directory() && name.ends_with(".part") == partials)
            names.insert(name);
    }
    return names;
}

// Leaves out paths with PackageManifest_ in them and keeps repeats, so a file asked for twice
// appears twice.
std::vector<std::string> PackageFixture::ContentRequests(testing_support::TestHttpServer& server) const {
    std::vector<std::string> paths;
    for (auto& request : server.Requests())
        if (request.path.find("PackageManifest_") == std::string::npos)
            paths.push_back(request.path);
    return paths;
}

} // namespace resources_test
