/*
 * Runs a resource package against two local HTTP servers, a main one and a fallback, and checks
 * the cached files on disk, the requests that each server recorded and the wording of errors. The
 * usual path is to publish files, initialise the package, update the manifest and only then create
 * a downloader, because the manifest decides what has to be fetched. Server behaviours that should
 * disturb only the downloads are set after the manifest update, or they would hit the manifest
 * requests too. Tests about state on disk call Restart() and initialise again, so the second phase
 * has to work from the cache folder.
 */
#include "resources/FileCache.h"
#include "resources/PackageNames.h"
#include "resources/ResourceManager.h"
#include "tests/resources/PackageFixture.h"

#include "engine/core/Time.h"

#include <functional>
#include <set>

using namespace resources;
using namespace resources_test;
using testing_support::Behaviour;
using testing_support::ReadFile;
using testing_support::TestHttpServer;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// 1048576, held as int64_t so that sums and products of sizes, such as 3 * MiB = 3145728, are
// worked out in 64 bits.
constexpr int64_t MiB = 1 << 20;

class DownloadTest : public PackageFixture {
protected:
    // Each entry covers a case of its own: a small file, one of several MiB in a subfolder, an
    // empty one, and a name with a space that has to be escaped in a URL. The map sorts by name,
    // so a.bundle comes first, and one test relies on that when it reads manifest.files[0].
    std::map<std::string, std::string> SmallPackage() {
        return {{"a.bundle", Bytes(100 * 1024, 1)},
                {"sub/b.bundle", Bytes(3 * MiB, 2)},
                {"empty.txt", ""},
                {"ui/atlas 1.png", Bytes(16 * 1024, 4)}};
    }

    // Passing true asks for the partial files instead of the finished ones. After a successful
    // download none may be left over.
    bool TempIsEmpty() const { return CachedNames(true).empty(); }

    // Compares whole paths, so the path must carry its leading slash as the server records it.
    // Repeated requests count separately, which is how the tests see how many tries a server
    // received.
    size_t CountOf(const std::vector<std::string>& paths, const std::string& path) const {
        return size_t(std::count(paths.begin(), paths.end(), path));
    }
};

} // namespace

TEST_F(DownloadTest, FullDownloadWithCallbacksThenASecondRunDownloadsNothing) {
    auto files = SmallPackage();
    Publish(files, "1.0");
    ASSERT_EQ(Initialize(1)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    EXPECT_EQ(package->GetPackageVersion(), "1.0");

    // The first number caps the downloads running at once, the second is the number of tries each
    // file gets.
    auto downloader = package->CreateResourceDownloader(10, 3);
    EXPECT_EQ(downloader->Status(), OperationStatus::None);
    EXPECT_EQ(downloader->TotalDownloadCount(), 4);
    // 102400 + 3145728 + 16384 = 3264512 bytes. The empty file is one of the four counted above
    // but adds nothing here.
    EXPECT_EQ(downloader->TotalDownloadBytes(), int64_t(100 * 1024 + 3 * MiB + 16 * 1024));

    std::vector<std::string> begun;
    std::vector<DownloadUpdateData> updates;
    // Filled in step with updates: index i in both vectors belongs to the same callback call.
    std::vector<int64_t> updateFrames;
    // finishedBeforeResume takes the value of finished at the moment the coroutine resumes, which
    // records whether the finish callback ran before the awaiting code went on.
    bool finished = false, finishSucceeded = false, finishedBeforeResume = false;
    downloader->DownloadFileBeginCallback = [&](const DownloadFileData& data) {
        EXPECT_EQ(data.packageName, "Main");
        begun.push_back(data.fileName);
    };
    downloader->DownloadUpdateCallback = [&](const DownloadUpdateData& data) {
        updates.push_back(data);
        updateFrames.push_back(engine::Time::FrameCount());
    };
    downloader->DownloadFinishCallback = [&](const DownloaderFinishData& data) {
        finished = true;
        finishSucceeded = data.succeed;
    };
    // No file may fail in this run. ADD_FAILURE marks the test as failed but lets it go on, so the
    // later checks still report.
    downloader->DownloadErrorCallback = [&](const DownloadErrorData& data) {
        ADD_FAILURE() << data.errorInfo;
    };
    // The closure must outlive the coroutine that refers to its captures.
    auto body = [&]() -> engine::Task<void> {
        co_await *downloader;
        finishedBeforeResume = finished;
    };
    // The coroutine is created before BeginDownload(), so it awaits an operation whose status is
    // still None.
    auto awaiting = body();
    downloader->BeginDownload();
    // A second call must change nothing. If it started the work again, the list of begun names and
    // the seven addresses counted below would both come out too long.
    downloader->BeginDownload();
    ASSERT_TRUE(Await(*downloader));
    // One more frame gives the awaiting coroutine its chance to resume after the downloader has
    // finished.
    StepFrame();
    ASSERT_TRUE(awaiting.IsCompleted());

    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_TRUE(finishedBeforeResume);
    EXPECT_TRUE(finishSucceeded);
    // With up to ten downloads at once the order in which files begin is not fixed, so the names
    // are sorted before they are compared.
    std::sort(begun.begin(), begun.end());
    EXPECT_EQ(begun, (std::vector<std::string>{"a.bundle", "empty.txt", "sub/b.bundle", "ui/atlas 1.png"}));
    ASSERT_FALSE(updates.empty());
    for (size_t i = 1; i < updates.size(); ++i) {
        // Strictly smaller frame numbers mean at most one update per frame. The byte count below
        // may stand still between two updates but must never fall, or a progress bar would jump
        // back.
        EXPECT_LT(updateFrames[i - 1], updateFrames[i]) << "two progress calls in one frame";
        EXPECT_LE(updates[i - 1].currentDownloadBytes, updates[i].currentDownloadBytes);
    }
    EXPECT_EQ(updates.back().currentDownloadCount, 4);
    EXPECT_EQ(updates.back().currentDownloadBytes, downloader->TotalDownloadBytes());
    EXPECT_EQ(updates.back().totalDownloadCount, 4);
    EXPECT_FLOAT_EQ(updates.back().progress, 1.0f);
    for (auto& [name, content] : files) {
        auto cached = package->GetCachedFilePath(name);
        ASSERT_TRUE(cached) << name;
        EXPECT_EQ(ReadFile(*cached), content) << name;
    }
    EXPECT_TRUE(TempIsEmpty());
    // Counts the addresses asked of the remote services, not HTTP requests: the empty file is one
    // of the four here although it needs no request of its own.
    EXPECT_EQ(remote->asked.size(), 7u) << "version, hash, manifest and four files";

    // The server keeps its list of requests across Restart(), so this count marks where the
    // requests of the second run begin.
    size_t mainRequests = mainServer->RequestCount();
    Restart();
    ASSERT_EQ(Initialize(1)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    auto second = package->CreateResourceDownloader(10, 3);
    EXPECT_EQ(second->TotalDownloadCount(), 0);
    // With nothing to fetch, the downloader succeeds inside this call; no frame is stepped before
    // the status is read.
    second->BeginDownload();
    EXPECT_EQ(second->Status(), OperationStatus::Succeed);
    auto after = mainServer->Requests();
    // The second run may still ask for the version and other manifest files, whose names all hold
    // this prefix. A request for content would lack it and fail here.
    for (size_t i = mainRequests; i < after.size(); ++i)
        EXPECT_NE(after[i].path.find("PackageManifest_"), std::string::npos) << after[i].path;
    EXPECT_EQ(fallbackServer->RequestCount(), 0u);
}

TEST_F(DownloadTest, AFirstStartIsInitialisedAtOnceAndMakesOnlyTheFoldersItsFilesNeed) {
    auto files = SmallPackage();
    auto manifest = Publish(files, "1");
    package = ResourceManager::CreatePackage(Package);
    // InitializeAsync is called directly here so that its status can be read before any frame is
    // stepped.
    remote = std::make_shared<FakeRemoteServices>(mainServer->BaseUrl(), fallbackServer->BaseUrl());
    auto initialization = package->InitializeAsync(
        {std::nullopt, FileSystemParameters::CreateCacheFileSystemParameters(remote, CacheRoot())});
    // No cache folder yet: nothing to check, no frame to wait for.
    ASSERT_EQ(initialization->Status(), OperationStatus::Succeed) << initialization->Error();
    EXPECT_EQ(initialization->CheckResult().kept, 0u);
    EXPECT_TRUE(log.Contains("Resource package 'Main': 0 cached files kept, 0 removed"));
    // Initialisation makes the two top folders only. The folders below "files" appear when a file
    // is stored in them.
    EXPECT_TRUE(fs::is_directory(PackageCache() / "manifests"));
    EXPECT_TRUE(fs::is_empty(PackageCache() / "files"));

    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download();
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    // A cached file lives in a folder named after the first two characters of its entry name: an
    // entry beginning with 3f goes into files/3f. Sets are used because two files may share a
    // folder. Comparing them shows that no needed folder is missing and no spare one was made.
    std::set<std::string> shards, made;
    for (const auto& file : manifest.files)
        shards.insert(FileCache::EntryName(file.hash, file.size).substr(0, 2));
    for (auto& folder : fs::directory_iterator(PackageCache() / "files"))
        made.insert(folder.path().filename().string());
    EXPECT_EQ(made, shards);
    for (auto& [name, content] : files)
        EXPECT_EQ(ReadFile(*package->GetCachedFilePath(name)), content) << name;

    // A later start has a cache to check, on a worker, and keeps every file.
    Restart();
    auto again = Initialize(1);
    // All four files are kept, the empty one included: a size of zero does not make a cached file
    // invalid.
    EXPECT_EQ(again->CheckResult().kept, files.size());
}

// The start-up check has seen every file in place when the files vanish, so its result is out of
// date. The downloader has to notice what is missing on disk and fetch exactly that.
TEST_F(DownloadTest, FilesGoneSinceTheCheckAreDownloadedAgain) {
    auto files = SmallPackage();
    struct Case {
        const char* what;
        // Receives the cached path of a.bundle. The case that clears the whole cache ignores it.
        std::function<void(const fs::path& cached)> remove;
        int downloads;
    };
    fs::path cacheRoot = CacheRoot();
    for (const Case& test : {Case{"one file deleted", [](const fs::path& cached) { fs::remove(cached); }, 1},
                             Case{"one file moved into another folder",
                                  [](const fs::path& cached) {
                                      // Two levels up is the folder that holds all the
                                      // two-character folders. The target always differs from the
                                      // file's own folder: an entry in 0a or 00 moves to 11, one
                                      // in 7c moves to 00. The file still exists under its right
                                      // name, but not where its entry name says it belongs.
                                      fs::path other = cached.parent_path().parent_path() /
                                                       (cached.filename().string()[0] == '0' ? "11" : "00");
                                      fs::create_directories(other);
                                      fs::rename(cached, other / cached.filename());
                                  },
                                  1},
                             Case{"the cache cleared as the settings panel does",
                                  [&](const fs::path&) { fs::remove_all(cacheRoot); }, 4}}) {
        SCOPED_TRACE(test.what);
        Restart();
        // Each case starts without a cache, whatever the one before it left behind.
        fs::remove_all(cacheRoot);
        Publish(files, "1");
        ASSERT_EQ(Initialize(1)->Status(), OperationStatus::Succeed);
        ASSERT_TRUE(UpdateManifest());
        ASSERT_EQ(Download()->Status(), OperationStatus::Succeed);
        Restart();
        ASSERT_EQ(Initialize(1)->Status(), OperationStatus::Succeed);
        ASSERT_TRUE(UpdateManifest());

        // Has to come after the second Initialize(), or the start-up check would already find the
        // file missing and the test would prove nothing about later losses.
        test.remove(*package->GetCachedFilePath("a.bundle"));
        auto downloader = Download();
        ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
        EXPECT_EQ(downloader->TotalDownloadCount(), test.downloads);
        for (auto& [name, content] : files)
            EXPECT_EQ(ReadFile(*package->GetCachedFilePath(name)), content) << name;
    }
}

TEST_F(DownloadTest, OnlyAFileWhoseHashChangedIsDownloadedAgain) {
    auto files = SmallPackage();
    Publish(files, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    ASSERT_EQ(Download()->Status(), OperationStatus::Succeed);

    // The length stays at 102400 bytes, so only the hash tells the two versions apart. As entry
    // names are built from hash and size, the new content also gets an entry of its own.
    files["a.bundle"] = Bytes(100 * 1024, 99);
    Publish(files, "2");
    ASSERT_TRUE(UpdateManifest());
    EXPECT_EQ(package->GetPackageVersion(), "2");
    // The servers go on recording from the first download, so this count is the offset at which
    // the requests of the second one begin.
    size_t before = ContentRequests(*mainServer).size();
    auto downloader = Download();
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(downloader->TotalDownloadCount(), 1);
    auto requests = ContentRequests(*mainServer);
    // Comparing the whole list catches a missing request, a repeated one and a request for an
    // unchanged file alike.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + long(before), requests.end()),
              std::vector<std::string>{"/a.bundle"});
    EXPECT_EQ(ReadFile(*package->GetCachedFilePath("a.bundle")), files["a.bundle"]);
}

TEST_F(DownloadTest, ConnectionDroppedInALargeFileIsResumedWithARangeRequest) {
    std::string big = Bytes(4 * MiB, 7);
    Publish({{"big.bundle", big}}, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour drop;
    // 2097152 + 12345 = 2109497, deliberately no round number: the retry must ask for
    // "bytes=2109497-", so a resume point rounded down to some block size would show up as a
    // different range.
    drop.dropAfterBodyBytes = 2 * MiB + 12345;
    mainServer->SetBehaviour("/big.bundle", drop);

    auto downloader = Download(10, 3);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(ReadFile(*package->GetCachedFilePath("big.bundle")), big);
    // The main server is asked once only, since the second try goes to the fallback and carries on
    // with the bytes that the main server delivered.
    EXPECT_EQ(CountOf(ContentRequests(*mainServer), "/big.bundle"), 1u);
    std::vector<std::string> ranges;
    for (auto& request : fallbackServer->Requests())
        if (request.path == "/big.bundle")
            ranges.push_back(request.HeaderValue("Range"));
    // A single element means one request, and its open end asks for everything from the first byte
    // still lacking.
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(2 * MiB + 12345) + "-"});
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(DownloadTest, CorruptedFileIsFetchedAgainFromTheFallback) {
    auto files = SmallPackage();
    Publish(files, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour corrupt;
    // The body keeps its length and only its content is wrong, so the damage can be found by the
    // hash but not by the size. The partial file then has to go: resuming would keep the bad byte
    // and fail again.
    corrupt.corruptOffset = 5000;
    mainServer->SetBehaviour("/sub/b.bundle", corrupt);

    auto downloader = Download(10, 3);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(ReadFile(*package->GetCachedFilePath("sub/b.bundle")), files["sub/b.bundle"]);
    EXPECT_EQ(CountOf(ContentRequests(*fallbackServer), "/sub/b.bundle"), 1u);
    for (auto& request : fallbackServer->Requests())
        EXPECT_FALSE(request.HasHeader("Range")) << "a corrupt partial file must not be resumed";
}

// Tries alternate between the servers, beginning with the main one. With both of them corrupting
// the file, three tries run main, fallback, main, and then the file is given up.
TEST_F(DownloadTest, FileCorruptOnEveryTryFailsClearlyAndLeavesNothingInTheCache) {
    auto files = SmallPackage();
    auto manifest = Publish(files, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour corrupt;
    corrupt.corruptOffset = 10;
    mainServer->SetBehaviour("/a.bundle", corrupt);
    fallbackServer->SetBehaviour("/a.bundle", corrupt);

    std::vector<DownloadErrorData> errors;
    bool finishedWithFailure = false;
    auto downloader = package->CreateResourceDownloader(10, 3);
    downloader->DownloadErrorCallback = [&](const DownloadErrorData& data) { errors.push_back(data); };
    downloader->DownloadFinishCallback = [&](const DownloaderFinishData& data) {
        finishedWithFailure = !data.succeed;
    };
    downloader->BeginDownload();
    ASSERT_TRUE(Await(*downloader));

    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_TRUE(finishedWithFailure);
    const std::string& error = downloader->Error();
    EXPECT_NE(error.find("'a.bundle'"), std::string::npos) << error;
    EXPECT_NE(error.find("after 3 tries"), std::string::npos) << error;
    EXPECT_NE(error.find("does not match the manifest's hash"), std::string::npos) << error;
    EXPECT_NE(error.find(mainServer->Url("/a.bundle")), std::string::npos) << error;
    EXPECT_NE(error.find(fallbackServer->Url("/a.bundle")), std::string::npos) << error;
    // The callback runs once for the file after its last try, not once for each try, and carries
    // the same text as Error().
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fileName, "a.bundle");
    EXPECT_EQ(errors[0].errorInfo, error);
    // Two tries on the main server and one on the fallback make up the three.
    EXPECT_EQ(CountOf(ContentRequests(*mainServer), "/a.bundle"), 2u);
    EXPECT_EQ(CountOf(ContentRequests(*fallbackServer), "/a.bundle"), 1u);

    std::string entry = FileCache::EntryName(manifest.files[0].hash, manifest.files[0].size);
    ASSERT_EQ(manifest.files[0].name, "a.bundle");
    // A second FileCache over the same folder, used only to work out where the finished and the
    // partial file would lie.
    FileCache cache(PackageCache());
    EXPECT_FALSE(fs::exists(cache.EntryPath(entry)));
    EXPECT_FALSE(fs::exists(cache.TempPath(entry)));
    EXPECT_FALSE(package->GetCachedFilePath("a.bundle"));
    ExpectCacheHoldsOnlyVerifiedFiles();
}

TEST_F(DownloadTest, MainServerDownFallbackServesEverything) {
    auto files = SmallPackage();
    Publish(files, "1");
    // A port that refuses connections, so every request to the main address fails before any HTTP
    // answer. Version, hash and manifest have to come from the fallback as well as the files.
    std::string downMain = "http://127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort());
    ASSERT_EQ(Initialize(1, downMain)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download(10, 3);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(ContentRequests(*fallbackServer).size(), 3u) << "the empty file needs no request";
    EXPECT_EQ(ReadFile(*package->GetCachedFilePath("ui/atlas 1.png")), files["ui/atlas 1.png"]);
}

// Two tries cover each address once. The text checked names the fallback's port, so the error must
// include the second try and not just the first.
TEST_F(DownloadTest, ServerErrorStatusesAreTriedOnEveryAddressAndReported) {
    Publish(SmallPackage(), "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour unavailable;
    unavailable.status = 503;
    mainServer->SetBehaviour("/a.bundle", unavailable);
    fallbackServer->SetBehaviour("/a.bundle", unavailable);
    auto downloader = Download(10, 2);
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(downloader->Error().find("after 2 tries"), std::string::npos) << downloader->Error();
    EXPECT_NE(downloader->Error().find("HTTP 503 Service Unavailable from 127.0.0.1:" +
                                       std::to_string(fallbackServer->Port())),
              std::string::npos)
        << downloader->Error();
}

TEST_F(DownloadTest, NeverMoreThanTheAllowedDownloadsAtOnce) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 24; ++i)
        files["f" + std::to_string(i)] = Bytes(48 * 1024, unsigned(i));
    Publish(files, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour slow;
    // A body of 48 KiB at 512 KiB/s takes about 94 ms, long enough for downloads to overlap
    // visibly.
    slow.bytesPerSecond = 512 * 1024;
    mainServer->SetBehaviour(slow);
    auto downloader = Download(3, 1);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    // The upper bound proves the limit of three. The lower bound is needed too, because fetching
    // one file after another would also satisfy the first check.
    EXPECT_LE(mainServer->MaxConcurrentConnections(), 3u);
    EXPECT_GE(mainServer->MaxConcurrentConnections(), 2u) << "downloads should overlap";
}

TEST_F(DownloadTest, StalledServerIsGivenUpAndTheFallbackUsed) {
    Publish({{"a.bundle", Bytes(1000, 1)}}, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    Behaviour silent;
    // The server reports no error here, so the client has to end the first try by its own time
    // limit before it can turn to the fallback.
    silent.neverAnswer = true;
    mainServer->SetBehaviour("/a.bundle", silent);
    auto downloader = Download(10, 2);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(CountOf(ContentRequests(*fallbackServer), "/a.bundle"), 1u);
}

// The last argument of Initialize is the window in seconds over which the speed is judged. The
// server sends 1 KiB/s against a floor of 4 KiB/s, so data keeps arriving and a check for silence
// alone would let the 256 KiB run for about 256 seconds.
TEST_F(DownloadTest, AServerThatTricklesBelowTheFloorFailsEachTryAndTheUpdateCanBeRunAgain) {
    constexpr int window = 1;
    std::string content = Bytes(256 * 1024, 4);
    Publish({{"a.bundle", content}}, "1");
    Initialize(1, "", "", window);
    ASSERT_TRUE(UpdateManifest());
    // Far above the 1 byte/s that once counted as moving, far below the floor.
    Behaviour trickle;
    trickle.bytesPerSecond = 1024;
    mainServer->SetBehaviour("/a.bundle", trickle);
    fallbackServer->SetBehaviour("/a.bundle", trickle);

    auto started = std::chrono::steady_clock::now();
    auto downloader = Download(10, 3);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    // Three tries of one second each, with two seconds to spare for every try, give a bound of 9
    // seconds.
    EXPECT_LT(seconds, 3 * (window + 2.0)) << "each try ends soon after its window";
    std::string error = downloader->Error();
    EXPECT_NE(error.find("after 3 tries"), std::string::npos) << error;
    EXPECT_NE(error.find("came slower than 4 KiB/s for 1 s"), std::string::npos) << error;
    EXPECT_EQ(CountOf(ContentRequests(*mainServer), "/a.bundle"), 2u) << "tries alternate";
    EXPECT_EQ(CountOf(ContentRequests(*fallbackServer), "/a.bundle"), 1u);
    // Looks at finished files only. A partial file may remain from the failed tries.
    EXPECT_TRUE(CachedNames().empty());

    // Pressing update again, once the server is well, brings the file.
    mainServer->ClearBehaviours();
    // Only the main server is well again; the fallback still trickles. A new downloader counts its
    // tries afresh and begins at the main server, so it can succeed.
    auto again = Download(10, 3);
    ASSERT_EQ(again->Status(), OperationStatus::Succeed) << again->Error();
    EXPECT_EQ(CachedNames().size(), 1u);
}

TEST_F(DownloadTest, BodyOfAnotherSizeThanTheManifestSaysIsRefused) {
    Publish({{"a.bundle", Bytes(1000, 1)}}, "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    // Replaces the served file once the manifest has been read, so the manifest still lists 1000
    // bytes while the server announces 5000. The mismatch is reported from the announced length.
    WriteFile(servedDir / "a.bundle", Bytes(5000, 1));
    auto downloader = Download(10, 1);
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(downloader->Error().find("announces 5000 bytes, the manifest lists 1000"), std::string::npos)
        << downloader->Error();
    EXPECT_TRUE(CachedNames().empty());
}

TEST_F(DownloadTest, ManifestWithAnEscapingNameIsRefusedAsAWhole) {
    for (std::string name : {"../outside.bundle", "/etc/passwd", "a/../../outside"}) {
        SCOPED_TRACE(name);
        // The name's length makes the version unique, giving v17, v11 and v15, so the three rounds
        // use different manifest files.
        std::string version = "v" + std::to_string(name.size());
        // A harmless entry stands before the bad one, because a single bad name must refuse the
        // whole manifest and not just its own entry.
        PackageManifest manifest{
            Package, version, {{"good.bundle", 1, ContentHash::Of("g")}, {name, 1, ContentHash::Of("x")}}};
        std::string text = manifest.ToJson();
        WriteFile(servedDir / PackageNames::ManifestFile(Package, version), text);
        // The hash matches the text, so the manifest passes the hash check and can only be refused
        // for the name in it.
        WriteFile(servedDir / PackageNames::ManifestHashFile(Package, version),
                  ContentHash::Of(text).ToHex());
        Restart();
        ASSERT_EQ(Initialize()->Status(), OperationStatus::Succeed);
        auto update = package->UpdatePackageManifestAsync(version, 5);
        ASSERT_TRUE(Await(*update));
        ASSERT_EQ(update->Status(), OperationStatus::Failed);
        EXPECT_NE(update->Error().find("refused as a whole"), std::string::npos) << update->Error();
        EXPECT_NE(update->Error().find(name), std::string::npos) << update->Error();
        // A refused manifest must not be stored, and none becomes active either: creating a
        // downloader after this restart throws because there is nothing to work from.
        EXPECT_FALSE(fs::exists(PackageCache() / "manifests" / PackageNames::ManifestFile(Package, version)));
        EXPECT_THROW(package->CreateResourceDownloader(10, 3), std::logic_error);
    }
}

TEST_F(DownloadTest, ManifestThatDoesNotMatchItsHashIsRefused) {
    Publish(SmallPackage(), "1");
    // A well-formed hash of some other text, so the hash file itself can be read and only the
    // comparison fails.
    WriteFile(servedDir / PackageNames::ManifestHashFile(Package, "1"), ContentHash::Of("other").ToHex());
    Initialize();
    auto update = package->UpdatePackageManifestAsync("1", 5);
    ASSERT_TRUE(Await(*update));
    ASSERT_EQ(update->Status(), OperationStatus::Failed);
    EXPECT_NE(update->Error().find("does not match its hash file"), std::string::npos) << update->Error();
}

TEST_F(DownloadTest, VersionRequestFailureNamesEveryAddress) {
    Publish(SmallPackage(), "1");
    Initialize();
    Behaviour missing;
    missing.status = 404;
    mainServer->SetBehaviour(missing);
    fallbackServer->SetBehaviour(missing);
    auto version = package->RequestPackageVersionAsync();
    // Read before any frame is stepped: the request is under way and has not failed yet, even
    // though both servers will answer 404.
    EXPECT_EQ(version->Status(), OperationStatus::Processing);
    ASSERT_TRUE(Await(*version));
    ASSERT_EQ(version->Status(), OperationStatus::Failed);
    EXPECT_NE(version->Error().find(mainServer->Url("/PackageManifest_Main.version")), std::string::npos)
        << version->Error();
    EXPECT_NE(version->Error().find(fallbackServer->Url("/PackageManifest_Main.version")), std::string::npos);
    EXPECT_NE(version->Error().find("HTTP 404"), std::string::npos);
    EXPECT_TRUE(version->PackageVersion().empty());
    // The version request is the first thing this test asks of the server, so initialising alone
    // must not send any request.
    ASSERT_EQ(mainServer->Requests().size(), 1u);
    // rfind with position 0 can only match at the very start, so this tests that the query begins
    // with "t=".
    EXPECT_EQ(mainServer->Requests()[0].query.rfind("t=", 0), 0u) << "time stamp in the query";
}

TEST_F(DownloadTest, VersionRequestTimesOut) {
    Publish(SmallPackage(), "1");
    Initialize();
    Behaviour silent;
    silent.neverAnswer = true;
    mainServer->SetBehaviour(silent);
    fallbackServer->SetBehaviour(silent);
    // False leaves the time stamp out, so the query checked below is empty. The 1 is the time-out
    // in seconds that the error repeats.
    auto version = package->RequestPackageVersionAsync(false, 1);
    ASSERT_TRUE(Await(*version, 10000));
    ASSERT_EQ(version->Status(), OperationStatus::Failed);
    EXPECT_NE(version->Error().find("No answer from 127.0.0.1:" + std::to_string(mainServer->Port()) +
                                    " within the time-out of 1 s."),
              std::string::npos)
        << version->Error();
    EXPECT_TRUE(mainServer->Requests()[0].query.empty());
}

// An announced length of the whole file would give the surplus away at once. Here the download
// resumes, so the limit has to hold while the body arrives.
TEST_F(DownloadTest, BodyRunningPastTheManifestSizeIsStopped) {
    std::string listed = Bytes(2 * MiB, 3);
    auto manifest = Publish({{"a.bundle", listed}}, "1");
    // The server's file grew beyond what the manifest lists; a resumed range runs past the end.
    WriteFile(servedDir / "a.bundle", listed + Bytes(MiB, 4));
    std::string entry = FileCache::EntryName(manifest.files[0].hash, manifest.files[0].size);
    Initialize();
    // 3 * MiB / 2 = 1572864 bytes, a true beginning of the listed file. The server's file has 3
    // MiB, so the resumed range would deliver another 1.5 MiB where only 0.5 MiB is still due. It
    // is written after Initialize(), so the start-up check does not meet it.
    WriteFile(FileCache(PackageCache()).TempPath(entry), listed.substr(0, 3 * MiB / 2));
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download(10, 1);
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(downloader->Error().find("sent more than the 2097152 bytes the manifest lists"),
              std::string::npos)
        << downloader->Error();
    EXPECT_TRUE(CachedNames().empty());
    // Unlike a download that was cut off, a partial file that ran past its size is no use for
    // resuming.
    EXPECT_TRUE(CachedNames(true).empty()) << "the overrun partial file is discarded";
}

TEST_F(DownloadTest, LinksInTheCacheAreRemovedNotFollowed) {
    std::string big = Bytes(3 * MiB, 8), small = Bytes(4096, 9);
    auto manifest = Publish({{"big.bundle", big}, {"small.bundle", small}}, "1");
    // Outside files that a link in the cache points at; a followed link would append to the first
    // and pass the second off as a cached file.
    fs::path outside = dataDir.parent_path() / "outside";
    // The first 2 MiB of the real content, which makes the linked file a believable partial
    // download: a resume through the link would add the last 1 MiB to the outside file.
    std::string prefix = big.substr(0, 2 * MiB);
    WriteFile(outside / "partial", prefix);
    WriteFile(outside / "whole", small);
    FileCache cache(PackageCache());
    cache.EnsureFolders();
    std::string bigEntry, smallEntry;
    for (const auto& file : manifest.files)
        (file.name == "big.bundle" ? bigEntry : smallEntry) = FileCache::EntryName(file.hash, file.size);
    fs::create_directories(cache.EntryPath(smallEntry).parent_path());
    fs::create_symlink(outside / "whole", cache.EntryPath(smallEntry));
    Initialize(2);
    // After the start-up check, which removes the links it finds: the download meets these.
    fs::create_directories(cache.TempPath(bigEntry).parent_path());
    fs::create_symlink(outside / "partial", cache.TempPath(bigEntry));
    WriteFile(outside / "elsewhere", "not the cache's");
    // create_symlink fails if something already stands at this path, so getting past this line
    // also shows that the start-up check removed the first link.
    fs::create_symlink(outside / "elsewhere", cache.EntryPath(smallEntry));
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download(10, 1);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    // Neither link may pass for a cached file, so both files are still due.
    EXPECT_EQ(downloader->TotalDownloadCount(), 2);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
    EXPECT_TRUE(ReadFile(outside / "partial") == prefix) << "the outside file was written through the link";
    EXPECT_TRUE(ReadFile(outside / "whole") == small);
    EXPECT_EQ(ReadFile(outside / "elsewhere"), "not the cache's");
    for (auto& [name, content] :
         std::map<std::string, std::string>{{"big.bundle", big}, {"small.bundle", small}}) {
        fs::path cached = *package->GetCachedFilePath(name);
        // is_symlink looks at the path itself while reading follows a link, so equal content alone
        // would not show that a real file took the link's place.
        EXPECT_FALSE(fs::is_symlink(cached)) << name;
        EXPECT_TRUE(ReadFile(cached) == content) << name;
    }
}

TEST_F(DownloadTest, OneSlotCarriesFileAfterFileAndKeepsNothingOfTheOneBefore) {
    // One download at a time: every file goes through the same handle and buffer. A resumed file
    // is followed by whole ones, and every way a try fails is followed by a file that must succeed.
    std::map<std::string, std::string> files{{"a.bundle", Bytes(3 * MiB, 1)},      {"b.bundle", Bytes(16 * 1024, 2)},
                                             {"c.bundle", Bytes(16 * 1024, 3)},    {"d.bundle", Bytes(16 * 1024, 4)},
                                             {"e.bundle", Bytes(16 * 1024, 5)},    {"f.bundle", Bytes(16 * 1024, 6)},
                                             {"g.bundle", Bytes(40 * 1024, 7)},    {"h.bundle", Bytes(100, 8)}};
    auto manifest = Publish(files, "1");
    Initialize();
    for (const auto& file : manifest.files)
        if (file.name == "a.bundle")
            WriteFile(FileCache(PackageCache()).TempPath(FileCache::EntryName(file.hash, file.size)),
                      files["a.bundle"].substr(0, 2 * MiB));
    ASSERT_TRUE(UpdateManifest());
    // On the main server: c announces a length of its own, d is unavailable, e arrives corrupt,
    // g is cut off; the fallback serves them whole.
    fs::path served = servedDir;
    // The handler keeps its own copy of the folder path. It takes the leading slash off the
    // request path, because joining an absolute path with operator/ would drop the served folder
    // altogether.
    mainServer->SetHandler([served](const testing_support::RecordedRequest& request) {
        if (request.path == "/c.bundle")
            return testing_support::Response::Text(200, "short");
        return testing_support::Response::File(request, served / request.path.substr(1));
    });
    Behaviour unavailable;
    unavailable.status = 503;
    mainServer->SetBehaviour("/d.bundle", unavailable);
    Behaviour corrupt;
    corrupt.corruptOffset = 100;
    mainServer->SetBehaviour("/e.bundle", corrupt);
    Behaviour cut;
    // Half of the 40 KiB file arrives before the connection ends.
    cut.dropAfterBodyBytes = 20 * 1024;
    mainServer->SetBehaviour("/g.bundle", cut);

    auto downloader = Download(1, 2);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    for (auto& [name, content] : files)
        EXPECT_TRUE(ReadFile(*package->GetCachedFilePath(name)) == content) << name;
    // Every file makes its first try on the main server and none returns to it, since with two
    // tries the second belongs to the fallback.
    EXPECT_EQ(ContentRequests(*mainServer).size(), files.size());
    std::vector<std::string> again = ContentRequests(*fallbackServer);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<std::string>{"/c.bundle", "/d.bundle", "/e.bundle", "/g.bundle"}));
    // Only a.bundle, with 2 MiB already on disk, may ask for a range. g.bundle was cut off after
    // at most 20 KiB and is fetched from its start, so a short partial file is not resumed.
    for (auto* server : {mainServer.get(), fallbackServer.get()})
        for (auto& request : server->Requests())
            EXPECT_EQ(request.HasHeader("Range"), request.path == "/a.bundle") << request.path;
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(DownloadTest, AFailedTryOnASlotLeavesItsNextFileItsOwnError) {
    Publish({{"a.bundle", Bytes(16 * 1024, 1)}, {"b.bundle", Bytes(16 * 1024, 2)}, {"c.bundle", Bytes(16 * 1024, 3)}},
            "1");
    Initialize();
    ASSERT_TRUE(UpdateManifest());
    // a is refused on the main server only, c on both: every try of c comes after a refused try.
    fs::path served = servedDir;
    // Builds a handler that refuses c.bundle and one further path. The returned lambda copies both
    // the folder and the path, as the path parameter is a reference that is gone once this call
    // returns.
    auto refuse = [served](const std::string& path) {
        return [served, path](const testing_support::RecordedRequest& request) {
            if (request.path == "/c.bundle" || request.path == path)
                return testing_support::Response::Text(200, "short");
            return testing_support::Response::File(request, served / request.path.substr(1));
        };
    };
    mainServer->SetHandler(refuse("/a.bundle"));
    // Naming c.bundle again adds no further refusal, so the fallback serves a.bundle and b.bundle
    // whole.
    fallbackServer->SetHandler(refuse("/c.bundle"));
    auto downloader = Download(1, 2);
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    // "short" has 5 bytes and each listed file 16 * 1024 = 16384.
    std::string own = "the server announces 5 bytes, the manifest lists 16384";
    // The whole text is compared, so anything carried over from the refused try of a.bundle would
    // show. 16384 bytes are about 0.016 MiB, which prints as 0.0.
    EXPECT_EQ(downloader->Error(), "Cannot download 'c.bundle' (0.0 MiB) after 2 tries: try 1 from " +
                                       mainServer->Url("/c.bundle") + ": " + own + "; try 2 from " +
                                       fallbackServer->Url("/c.bundle") + ": " + own);
    // One failed file makes the downloader fail, but the files that did arrive stay in the cache.
    EXPECT_TRUE(package->GetCachedFilePath("a.bundle"));
    EXPECT_TRUE(package->GetCachedFilePath("b.bundle"));
}

TEST_F(DownloadTest, CachedManifestIsUsedOnlyWhenItMatchesItsHashExactly) {
    Publish(SmallPackage(), "1");
    std::string manifestName = PackageNames::ManifestFile(Package, "1");
    std::string served = ReadFile(servedDir / manifestName);
    fs::path cached = PackageCache() / "manifests" / manifestName;
    // Counts requests for the manifest itself; the hash file has another path. The list is fetched
    // once, so that both iterators belong to the same vector.
    auto manifestRequests = [&] {
        auto requests = mainServer->Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](auto& request) { return request.path == "/" + manifestName; });
    };
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> change;
        // Whether the second update has to ask the server for the manifest again.
        bool fetched;
    };
    const Case cases[] = {
        {"as written", [](const std::string& text) { return text; }, false},
        {"one byte short", [](const std::string& text) { return text.substr(0, text.size() - 1); }, true},
        {"one byte more", [](const std::string& text) { return text + " "; }, true},
        {"empty", [](const std::string&) { return std::string(); }, true},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.what);
        Restart();
        ASSERT_EQ(Initialize()->Status(), OperationStatus::Succeed);
        ASSERT_TRUE(UpdateManifest());
        // Changes the stored copy between two starts, so the second one has to judge the file by
        // what is on disk.
        WriteFile(cached, test.change(ReadFile(cached)));
        Restart();
        ASSERT_EQ(Initialize()->Status(), OperationStatus::Succeed);
        auto before = manifestRequests();
        ASSERT_TRUE(UpdateManifest());
        EXPECT_EQ(manifestRequests(), before + (test.fetched ? 1 : 0));
        // Holds in each case: an intact copy is left as it was, and a damaged one is overwritten
        // with the served text.
        EXPECT_TRUE(ReadFile(cached) == served);
        EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 4);
    }
}
