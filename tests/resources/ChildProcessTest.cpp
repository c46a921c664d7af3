// Downloads in a separate process: killed with SIGKILL half way, or given a disk that is too small.
// The child is this test program again, running the disabled ChildRun test with its orders in the
// environment.

#include "tests/resources/PackageFixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace resources;
using namespace resources_test;
using testing_support::Behaviour;
using testing_support::ReadFile;
namespace fs = std::filesystem;

namespace {

// Matches that single test, so the child cannot run the tests that spawn children.
constexpr const char* ChildFilter = "--gtest_filter=ChildRun.DISABLED_Download";

std::string SelfPath() {
    char buffer[4096];
    // readlink writes no terminating zero, so one byte is held back for it. On failure the length
    // is -1 and the result is an empty string.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    buffer[length > 0 ? length : 0] = 0;
    return buffer;
}

// Starts the child with the orders in its environment; its output goes to `output`.
pid_t Spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& orders,
            const fs::path& output) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    for (auto& [key, value] : orders)
        environment.push_back(key + "=" + value);
    // These arrays point into the strings of `arguments` and `environment`. Both vectors must be
    // complete by now, because a later push_back could move the strings and leave the pointers
    // dangling. Each array ends with a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open, so that stderr shares the file and its write position with stdout and
    // neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The p variant searches PATH, which the bare name "unshare" needs. Errors come back as the
    // return value, and the caller then gets -1 instead of a pid.
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which no normal exit can produce.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChildProcessTest : public PackageFixture {};

} // namespace

// Run only as a child: one update of the package, as the launcher does it.
class ChildRun : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        // Set before the base class runs its own SetUp, so that the choice is already in place
        // there.
        useRealClock = true;
        EngineFixture::SetUp();
    }
};

TEST_F(ChildRun, DISABLED_Download) {
    const char* root = std::getenv("QUENMARK_CHILD_CACHE");
    const char* base = std::getenv("QUENMARK_CHILD_BASE");
    ASSERT_TRUE(root && base) << "run by ChildProcessTest only";
    // Holds each sync for 30 seconds, so the parent can kill this process after the download has
    // succeeded but before its data is known to be durable.
    if (std::getenv("QUENMARK_CHILD_SLOW_SYNC"))
        FileCache::SetFileSystemSync([](int fd) {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return syncfs(fd);
        });
    ResourceManager::Initialize();
    auto package = ResourceManager::CreatePackage("Main");
    auto remote = std::make_shared<FakeRemoteServices>(base, base);
    HostPlayModeParameters host{std::nullopt,
                                FileSystemParameters::CreateCacheFileSystemParameters(remote, root)};
    auto await = [&](AsyncOperation& operation) {
        ASSERT_TRUE(RunUntil([&] { return operation.IsDone(); }, 60000, 1));
        ASSERT_EQ(operation.Status(), OperationStatus::Succeed) << operation.Error();
    };
    auto init = package->InitializeAsync(host);
    await(*init);
    auto version = package->RequestPackageVersionAsync();
    await(*version);
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion());
    await(*manifest);
    auto downloader = package->CreateResourceDownloader(4, 3);
    downloader->BeginDownload();
    // Does not use await, which demands success: on the full disk a failed download is the
    // expected end.
    ASSERT_TRUE(RunUntil([&] { return downloader->IsDone(); }, 60000, 1));
    // The parent searches the output file for this line. Without the flush it would sit in stdio's
    // buffer, as stdout is a file here, and SIGKILL would lose it.
    std::printf("downloader: %s: %s\n", OperationStatusName(downloader->Status()),
                downloader->Error().c_str());
    std::fflush(stdout);
    // Checked in the child, because the small tmpfs is mounted in its private mount namespace and
    // the parent sees only an empty folder.
    if (std::getenv("QUENMARK_CHILD_EXPECT_DISK_FULL")) {
        EXPECT_EQ(downloader->Status(), OperationStatus::Failed);
        EXPECT_NE(downloader->Error().find("the disk is full"), std::string::npos) << downloader->Error();
        // What did not fit is gone: no cut file is left under an entry name.
        ExpectOnlyVerifiedFilesIn(fs::path(root) / "Main" / "files");
    }
    ResourceManager::Destroy();
}

TEST_F(ChildProcessTest, KilledInTheMiddleOfADownloadTheNextRunFinishesWithOnlyVerifiedFiles) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i)
        files["big" + std::to_string(i) + ".bundle"] = Bytes(2 << 20, unsigned(100 + i));
    for (int i = 0; i < 20; ++i)
        files["small/" + std::to_string(i) + ".bundle"] = Bytes(8 * 1024, unsigned(i));
    Publish(files, "1");
    Behaviour slow;
    // At 3 MiB per second a file of 2 MiB takes about two thirds of a second. The small files are
    // not slowed, so they can fill the cache while large ones are still partial.
    slow.bytesPerSecond = 3 << 20;
    for (int i = 0; i < 6; ++i)
        mainServer->SetBehaviour("/big" + std::to_string(i) + ".bundle", slow);

    fs::path output = dataDir.parent_path() / "child.txt";
    pid_t child = Spawn(
        {SelfPath(), ChildFilter, "--gtest_also_run_disabled_tests"},
        {{"QUENMARK_CHILD_CACHE", CacheRoot().string()}, {"QUENMARK_CHILD_BASE", mainServer->BaseUrl()}},
        output);
    ASSERT_GT(child, 0);
    // Kill it once some files are in the cache and others are half way.
    bool midway = false;
    // Polls for up to about 10 seconds. Ten finished entries and at least one partial file must be
    // seen in the same round.
    for (int i = 0; i < 2000 && !midway; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        midway = CachedNames().size() >= 10 && !CachedNames(true).empty();
    }
    // Kill and wait come before the assertions, so a failed one leaves no child running that still
    // writes to the cache.
    kill(child, SIGKILL);
    WaitForExit(child);
    ASSERT_TRUE(midway) << ReadFile(output);
    ASSERT_TRUE(fs::exists(PackageCache() / "download-in-progress"));
    size_t keptByChild = CachedNames().size();

    mainServer->ClearBehaviours();
    auto init = Initialize(1);
    ASSERT_EQ(init->Status(), OperationStatus::Succeed) << init->Error();
    EXPECT_TRUE(init->CheckResult().recovered);
    ExpectCacheHoldsOnlyVerifiedFiles();
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download();
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    // Only what the recovery did not keep is fetched again: of 26 files, 20 kept would leave 6 to
    // download.
    EXPECT_EQ(size_t(downloader->TotalDownloadCount()), files.size() - init->CheckResult().kept);
    // The recovery can only drop files the child had finished, not add any.
    EXPECT_LE(init->CheckResult().kept, keptByChild);
    for (auto& [name, content] : files)
        EXPECT_EQ(ReadFile(*package->GetCachedFilePath(name)), content) << name;
    ExpectCacheHoldsOnlyVerifiedFiles();
}

TEST_F(ChildProcessTest, KilledWhileTheFinishedDownloadIsMadeDurableTheNextRunChecksEverything) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 10; ++i)
        files["file" + std::to_string(i) + ".bundle"] = Bytes(64 * 1024 + size_t(i), unsigned(200 + i));
    Publish(files, "1");
    fs::path output = dataDir.parent_path() / "child.txt";
    pid_t child = Spawn({SelfPath(), ChildFilter, "--gtest_also_run_disabled_tests"},
                        {{"QUENMARK_CHILD_CACHE", CacheRoot().string()},
                         {"QUENMARK_CHILD_BASE", mainServer->BaseUrl()},
                         {"QUENMARK_CHILD_SLOW_SYNC", "1"}},
                        output);
    ASSERT_GT(child, 0);
    // The download reports success while its sync still runs; kill the child then.
    bool done = false;
    // Up to about 30 seconds, watching the child's output for its success line.
    for (int i = 0; i < 6000 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = ReadFile(output).find("downloader: Succeed") != std::string::npos;
    }
    // Read while the child is still alive, to show that success was reported with the marker in
    // place.
    bool markerWhileSyncing = fs::exists(PackageCache() / "download-in-progress");
    kill(child, SIGKILL);
    WaitForExit(child);
    ASSERT_TRUE(done) << ReadFile(output);
    EXPECT_EQ(CachedNames().size(), files.size());
    ASSERT_TRUE(markerWhileSyncing);

    auto init = Initialize(1);
    ASSERT_EQ(init->Status(), OperationStatus::Succeed) << init->Error();
    EXPECT_TRUE(init->CheckResult().recovered);
    // SIGKILL ends the process but not the kernel's cached writes, so all ten files pass the full
    // check. Recovery costs reading here, not downloading.
    EXPECT_EQ(init->CheckResult().kept, files.size());
    EXPECT_FALSE(fs::exists(PackageCache() / "download-in-progress"));
    ExpectCacheHoldsOnlyVerifiedFiles();
}

TEST_F(ChildProcessTest, FullDiskIsReportedAsAClearFailure) {
    // Skips where the tool is missing, so that a machine without it does not report a failure of
    // the cache.
    if (std::system("command -v unshare >/dev/null 2>&1") != 0)
        GTEST_SKIP()
            << "unshare (util-linux) is not installed; the full-disk test needs it for a private tmpfs";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
    };
    std::map<std::string, std::string> small;
    for (int i = 0; i < 4; ++i)
        small["small" + std::to_string(i) + ".bundle"] = Bytes(600 * 1024, unsigned(10 + i));
    // Large files are written as they arrive, small ones whole once verified.
    for (const Case& test : {Case{"a large file", {{"big.bundle", Bytes(3 << 20, 5)}}}, Case{"small files", small}}) {
        SCOPED_TRACE(test.what);
        Publish(test.files, "1");
        fs::path disk = dataDir.parent_path() / "small-disk";
        fs::create_directories(disk);
        fs::path output = dataDir.parent_path() / "child.txt";
        // The arguments after the script arrive as $0, the mount point, and $1, this program.
        // Because of exec the shell is replaced and the exit code is that of the test run, while
        // 77 is kept for a mount that failed.
        std::string script = "mount -t tmpfs -o size=1536k tmpfs \"$0\" || exit 77; exec \"$1\" " +
                             std::string(ChildFilter) + " --gtest_also_run_disabled_tests";
        pid_t child = Spawn({"unshare", "-m", "sh", "-c", script, disk.string(), SelfPath()},
                            {{"QUENMARK_CHILD_CACHE", disk.string()},
                             {"QUENMARK_CHILD_BASE", mainServer->BaseUrl()},
                             {"QUENMARK_CHILD_EXPECT_DISK_FULL", "1"}},
                            output);
        ASSERT_GT(child, 0);
        int exit = WaitForExit(child);
        if (exit == 77)
            GTEST_SKIP() << "cannot mount a private tmpfs here (needs root or user namespaces): "
                         << ReadFile(output);
        // Zero means that the child's own expectations held too, including the look at the files
        // left on the small disk.
        EXPECT_EQ(exit, 0) << ReadFile(output);
        EXPECT_NE(ReadFile(output).find("the disk is full: cannot write"), std::string::npos) << ReadFile(output);
    }
}
