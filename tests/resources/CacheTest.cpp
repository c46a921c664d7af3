#include "resources/FileCache.h"
#include "tests/resources/PackageFixture.h"

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace resources;
using namespace resources_test;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

class CacheTest : public PackageFixture {
protected:
    // Four cached files: whole, cut short, same size but one byte changed, and one that is no entry.
    void FillCache() {
        FileCache cache(PackageCache());
        std::string good = Bytes(1000, 1), cut = Bytes(1000, 2), flipped = Bytes(1000, 3);
        goodEntry = FileCache::EntryName(ContentHash::Of(good), 1000);
        cutEntry = FileCache::EntryName(ContentHash::Of(cut), 1000);
        flippedEntry = FileCache::EntryName(ContentHash::Of(flipped), 1000);
        WriteFile(cache.EntryPath(goodEntry), good);
        WriteFile(cache.EntryPath(cutEntry), cut.substr(0, 600));
        flipped[500] ^= 1;
        WriteFile(cache.EntryPath(flippedEntry), flipped);
        WriteFile(PackageCache() / "files" / "stray.tmp", "left by something else");
        WriteFile(cache.EntryPath(goodEntry).parent_path() / "stray.tmp", "left by something else");
        // An entry in the wrong folder is no entry.
        std::string misplaced = FileCache::EntryName(ContentHash::Of("m"), 1);
        WriteFile(PackageCache() / "files" / (misplaced[0] == '0' ? "11" : "00") / misplaced, "m");
    }
    std::set<std::string> Cached() const { return CachedNames(); }
    std::string goodEntry, cutEntry, flippedEntry;
};

} // namespace

TEST_F(CacheTest, VerificationLevelDecidesWhatSurvivesInitialisation) {
    struct Case {
        int level;
        bool keepsCut;
        bool keepsFlipped;
    };
    for (Case test : {Case{1, true, true}, Case{2, false, true}, Case{3, false, false}}) {
        SCOPED_TRACE("level " + std::to_string(test.level));
        fs::remove_all(CacheRoot());
        FillCache();
        Restart();
        auto operation = Initialize(test.level);
        ASSERT_EQ(operation->Status(), OperationStatus::Succeed) << operation->Error();
        std::set<std::string> expected = {goodEntry};
        if (test.keepsCut)
            expected.insert(cutEntry);
        if (test.keepsFlipped)
            expected.insert(flippedEntry);
        EXPECT_EQ(Cached(), expected);
        EXPECT_EQ(operation->CheckResult().kept, expected.size());
        EXPECT_FALSE(operation->CheckResult().recovered);
    }
}

TEST_F(CacheTest, MarkerOfAnUncleanDownloadForcesAFullCheck) {
    FillCache();
    WriteFile(PackageCache() / "download-in-progress", "");
    WriteFile(FileCache(PackageCache()).TempPath(cutEntry),
              "partial bytes that may never have reached the disk");
    auto operation = Initialize(1);
    ASSERT_EQ(operation->Status(), OperationStatus::Succeed) << operation->Error();
    EXPECT_TRUE(operation->CheckResult().recovered);
    EXPECT_EQ(Cached(), std::set<std::string>{goodEntry});
    EXPECT_TRUE(CachedNames(true).empty());
    EXPECT_FALSE(fs::exists(PackageCache() / "download-in-progress"));
    EXPECT_TRUE(log.Contains("did not end cleanly"));
}

TEST_F(CacheTest, AStoppedCheckTrustsNothingAndLeavesTheRecoveryToTheNextOne) {
    FillCache();
    WriteFile(PackageCache() / "download-in-progress", "");
    FileCache cache(PackageCache());
    std::stop_source stop;
    stop.request_stop();
    auto stopped = cache.Check(1, stop.get_token());
    EXPECT_EQ(stopped.kept, 0u);
    EXPECT_FALSE(cache.Contains(goodEntry));
    EXPECT_TRUE(fs::exists(PackageCache() / "download-in-progress"));

    auto full = cache.Check(1);
    EXPECT_TRUE(full.recovered);
    EXPECT_TRUE(cache.Contains(goodEntry));
    EXPECT_EQ(Cached(), std::set<std::string>{goodEntry});
}

TEST_F(CacheTest, MarkerLastsFromTheFirstWriteUntilTheSyncAfterTheLastEnds) {
    FileCache cache(PackageCache());
    cache.EnsureFolders();
    cache.BeginWriting();
    cache.BeginWriting();
    EXPECT_TRUE(fs::exists(cache.MarkerFile()));
    cache.EndWriting();
    WriteFile(cache.TempPath(goodEntry = FileCache::EntryName(ContentHash::Of("x"), 1)), "x");
    cache.Commit(goodEntry);
    EXPECT_TRUE(cache.Contains(goodEntry));
    EXPECT_TRUE(fs::exists(cache.EntryPath(goodEntry)));
    EXPECT_FALSE(fs::exists(cache.TempPath(goodEntry)));
    cache.WaitForSync();
    EXPECT_TRUE(fs::exists(cache.MarkerFile())) << "one writer is still active";
    cache.EndWriting();
    cache.WaitForSync();
    EXPECT_FALSE(fs::exists(cache.MarkerFile()));
}

TEST_F(CacheTest, TheWaitForASlowSyncIsBoundedAndLeavesTheMarker) {
    static std::atomic<bool> release = false;
    FileCache::SetFileSystemSync([](int fd) {
        for (int i = 0; i < 1000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return syncfs(fd);
    });
    {
        FileCache cache(PackageCache());
        cache.EnsureFolders();
        cache.BeginWriting();
        cache.EndWriting();
        auto started = std::chrono::steady_clock::now();
        cache.WaitForSync(std::chrono::milliseconds(100));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_TRUE(log.Contains("stopped waiting"));
    }
    release = true;
    // The sync that nobody waits for any more must not take the marker away when it ends late.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FileCache::SetFileSystemSync(nullptr);
    EXPECT_TRUE(fs::exists(PackageCache() / "download-in-progress"));
    auto init = Initialize(1);
    EXPECT_TRUE(init->CheckResult().recovered);
}
