// Driver of bench/resources-download for the start-up check: fills a cache with many small files,
// or checks such a cache as a package initialisation does, in a process of its own so that it can
// be timed whole next to `find`. It links the resource manager and the engine core only, and runs
// the main loop itself, so that the time is the check's and not the loading of the window libraries.
//
//   resources_cache --fill DIR --files COUNT   makes DIR/Check/files/... with COUNT entries
//   resources_cache --check DIR                initialises package Check at level 1 over DIR

#include "resources/FileCache.h"
#include "resources/InitializationOperation.h"
#include "resources/ResourceManager.h"

#include "engine/core/Application.h"
#include "engine/core/MainLoop.h"
#include "engine/core/Time.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace resources;
namespace fs = std::filesystem;

namespace {

class NoServer : public IRemoteServices {
public:
    std::vector<std::string> GetUrls(const std::string&) override { return {}; }
};

int Fill(const fs::path& root, int count) {
    FileCache files(root / "Check");
    files.EnsureFolders();
    for (int i = 0; i < count; ++i) {
        std::string content = "file " + std::to_string(i);
        fs::path path = files.EntryPath(FileCache::EntryName(ContentHash::Of(content), int64_t(content.size())));
        fs::create_directories(path.parent_path());
        if (!(std::ofstream(path) << content)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

int Check(const fs::path& root) {
    engine::Application::Configure(root / "data", root / "assets");
    engine::Time::Reset();
    ResourceManager::Initialize();
    auto package = ResourceManager::CreatePackage("Check");
    auto parameters =
        FileSystemParameters::CreateCacheFileSystemParameters(std::make_shared<NoServer>(), root);
    parameters.AddParameter(FileSystemParametersDefine::FILE_VERIFY_LEVEL, 1);
    auto init = package->InitializeAsync({std::nullopt, parameters});
    while (!init->IsDone()) {
        engine::Time::BeginFrame();
        engine::MainLoop::RunPosted();
        engine::MainLoop::ResumeWaiters();
        if (!init->IsDone())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (init->Status() != OperationStatus::Succeed) {
        std::fprintf(stderr, "initialisation failed: %s\n", init->Error().c_str());
        return 1;
    }
    std::printf("kept=%zu\n", init->CheckResult().kept);
    ResourceManager::Destroy();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: resources_cache --fill DIR --files COUNT\n"
                        "       resources_cache --check DIR\n";
    std::string option = argc > 1 ? argv[1] : "";
    if (option == "--fill" && argc == 5 && std::string(argv[3]) == "--files")
        return Fill(argv[2], std::stoi(argv[4]));
    if (option == "--check" && argc == 3)
        return Check(argv[2]);
    if (option == "--help" || option == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!option.empty() && option != "--fill" && option != "--check")
        std::fprintf(stderr, "resources_cache: unknown option '%s'\n", option.c_str());
    std::fputs(usage, stderr);
    return 2;
}
