/*
 * Damages a FileCache's folder on disk in known ways, runs its check directly or through the
 * package's initialisation, and compares the files left with what the cache then claims to hold.
 * FillCache makes a few defects for the tests of single rules, and FillManyShards spreads all
 * kinds over the 256 shard folders. The marker file download-in-progress ties the rest together:
 * it exists while writes are not yet synced, and a check that finds it reads everything in full,
 * whatever level was asked for. Other tests cover stopped checks, slow syncs and the exact form of
 * entry names.
 */
#include "resources/FileCache.h"
#include "tests/resources/PackageFixture.h"

#include <atomic>
#include <optional>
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
        // This object only supplies paths. The files are written past it, so nothing counts as
        // cached until a check has run.
        FileCache cache(PackageCache());
        std::string good = Bytes(1000, 1), cut = Bytes(1000, 2), flipped = Bytes(1000, 3);
        goodEntry = FileCache::EntryName(ContentHash::Of(good), 1000);
        cutEntry = FileCache::EntryName(ContentHash::Of(cut), 1000);
        flippedEntry = FileCache::EntryName(ContentHash::Of(flipped), 1000);
        WriteFile(cache.EntryPath(goodEntry), good);
        WriteFile(cache.EntryPath(cutEntry), cut.substr(0, 600));
        // The name was made from the unchanged bytes, so the size still matches at 1000 and only
        // hashing the content shows the difference.
        flipped[500] ^= 1;
        WriteFile(cache.EntryPath(flippedEntry), flipped);
        WriteFile(PackageCache() / "files" / "stray.tmp", "left by something else");
        WriteFile(cache.EntryPath(goodEntry).parent_path() / "stray.tmp", "left by something else");
        // An entry in the wrong folder is no entry.
        std::string misplaced = FileCache::EntryName(ContentHash::Of("m"), 1);
        // An entry belongs in the folder named by its first two digits. Picking "11" for a name
        // that starts with 0 and "00" for the rest makes the first digit differ, so the folder is
        // wrong whatever the hash is.
        WriteFile(PackageCache() / "files" / (misplaced[0] == '0' ? "11" : "00") / misplaced, "m");
    }
    std::set<std::string> Cached() const { return CachedNames(); }
    std::string goodEntry, cutEntry, flippedEntry;

    // `count` entries over all the shard folders, with every kind of defect among them.
    struct ManyShards {
        std::set<std::string> whole, cut, flipped, partials;
        size_t noEntries = 0; // names in shard folders that no level keeps
    };
    // Picks the defect by i % 16: 1 to 9 each have their own, while 0 and 10 to 15 give whole
    // files. A count of 4096 thus makes 1792 whole, 256 cut and 256 flipped entries, 256 resumable
    // partial files, and 1024 names that are no entries.
    ManyShards FillManyShards(unsigned count) {
        FileCache cache(PackageCache());
        // All the folders are made first because create_symlink creates no parent folders, and
        // because the level test expects exactly 256 of them afterwards.
        for (unsigned shard = 0; shard < 256; ++shard) {
            char name[3];
            std::snprintf(name, sizeof name, "%02x", shard);
            fs::create_directories(cache.FilesFolder() / name);
        }
        // The target of all links made below. It lies outside the cache, so a check that followed
        // a link while removing would destroy this file, which the level test looks for at the
        // end.
        fs::path outside = dataDir.parent_path() / "outside";
        WriteFile(outside / "file", "outside the cache");
        ManyShards made;
        for (unsigned i = 0; i < count; ++i) {
            // Two files are read in more than one piece: one whole, one changed in its last piece.
            size_t size = i == 0 || i == 2 ? ContentHash::FileReadSize + 100 : 64;
            std::string content = Bytes(size, i);
            std::string entry = FileCache::EntryName(ContentHash::Of(content), int64_t(size));
            fs::path path = cache.EntryPath(entry);
            switch (i % 16) {
            case 1:
                WriteFile(path, content.substr(0, 30));
                made.cut.insert(entry);
                break;
            case 2:
                // The changed byte is in the last 10 of the file. For i = 2 that lies beyond the
                // first FileReadSize bytes, so a reader that hashed only the first piece would
                // miss it.
                content[size - 10] ^= 1;
                WriteFile(path, content);
                made.flipped.insert(entry);
                break;
            case 3:
                WriteFile(cache.FilesFolder() / (entry[0] == '0' ? "11" : "00") / entry, content);
                ++made.noEntries;
                break;
            case 4:
                // The name and folder are right, but a link is not a regular file, so the check
                // must not accept it as an entry.
                fs::create_symlink(outside / "file", path);
                ++made.noEntries;
                break;
            case 5:
                // Makes a folder with a valid entry name and a file inside, so removing it takes
                // more than deleting one file.
                WriteFile(path / "inside", content);
                ++made.noEntries;
                break;
            case 6: {
                // Only files large enough to be worth resuming are downloaded into partial files.
                std::string large = FileCache::EntryName(ContentHash::Of(content), FileCache::ResumeMinBytes + i);
                WriteFile(cache.TempPath(large), content.substr(0, 20));
                made.partials.insert(large + ".part");
                break;
            }
            case 7:
                // Links and small files under temporary names must go too, but they do not raise
                // noEntries, as the check's count of removed files is expected to leave them out.
                fs::create_symlink(outside / "file", cache.TempPath(entry));
                break;
            case 8:
                WriteFile(path.parent_path() / (entry + "x"), content);
                ++made.noEntries;
                break;
            case 9:
                WriteFile(cache.TempPath(entry), content.substr(0, 20)); // a small file is never resumed
                break;
            default:
                WriteFile(path, content);
                made.whole.insert(entry);
            }
        }
        // These three lie beside the shard folders, not in them. They must disappear as well,
        // again without being counted.
        WriteFile(cache.FilesFolder() / "stray.tmp", "left by something else");
        WriteFile(cache.FilesFolder() / "AB" / "inside", "no shard: the digits are upper case");
        fs::create_directory_symlink(outside, cache.FilesFolder() / "zz");
        return made;
    }
};

} // namespace

TEST_F(CacheTest, VerificationLevelDecidesWhatSurvivesInitialisation) {
    struct Case {
        int level;
        bool keepsCut;
        bool keepsFlipped;
    };
    // Level 1 keeps all three entries, level 2 drops the one with 600 of its 1000 bytes, and level
    // 3 also drops the one with the changed byte, so the kept count goes 3, 2, 1.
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
    // Level 1 alone would keep the cut and the flipped entry. That both are gone shows that the
    // marker overrode the level.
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
    // The stop is requested before the check starts, so the outcome does not depend on timing.
    stop.request_stop();
    auto stopped = cache.Check(1, stop.get_token());
    EXPECT_EQ(stopped.kept, 0u);
    EXPECT_FALSE(cache.Contains(goodEntry));
    EXPECT_TRUE(fs::exists(PackageCache() / "download-in-progress"));

    // The first call left the marker in place, so this one still recovers, although it too asks
    // for level 1 only.
    auto full = cache.Check(1);
    EXPECT_TRUE(full.recovered);
    EXPECT_TRUE(cache.Contains(goodEntry));
    EXPECT_EQ(Cached(), std::set<std::string>{goodEntry});
}

TEST_F(CacheTest, MarkerLastsFromTheFirstWriteUntilTheSyncAfterTheLastEnds) {
    FileCache cache(PackageCache());
    cache.EnsureFolders();
    // Writers are counted. Two begin here, so the first EndWriting must not lead to the marker's
    // removal; only the second one does, once its sync is done.
    cache.BeginWriting();
    cache.BeginWriting();
    EXPECT_TRUE(fs::exists(cache.MarkerFile()));
    cache.EndWriting();
    WriteFile(cache.TempPath(goodEntry = FileCache::EntryName(ContentHash::Of("x"), 1)), "x");
    // Commit moves the file from its temporary path to its entry path and makes the cache know it,
    // without another check.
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
    // The hook is a lambda without captures, so the flag it reads must be static. That also keeps
    // the flag alive for a sync that outlasts the cache object.
    static std::atomic<bool> release = false;
    FileCache::SetFileSystemSync([](int fd) {
        // At most 1000 waits of 10 ms: if the test ends early, the sync still returns after about
        // 10 seconds.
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
        // The limit of 3 seconds is far above the 100 ms asked for, to allow for a busy machine,
        // yet well below the 10 seconds the sync may hold, so a wait for the sync itself would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_TRUE(log.Contains("stopped waiting"));
    }
    release = true;
    // The sync that nobody waits for any more must not take the marker away when it ends late.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FileCache::SetFileSystemSync(nullptr);
    EXPECT_TRUE(fs::exists(PackageCache() / "download-in-progress"));
    auto init = Initialize(1);
    // The marker left behind costs a full check at the next start, the price of not knowing
    // whether the data reached the disk.
    EXPECT_TRUE(init->CheckResult().recovered);
}

TEST_F(CacheTest, EntryNamesAreReadExactlyAsTheyAreWritten) {
    ContentHash hash{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    std::string hex = hash.ToHex();
    struct Case {
        std::string name;
        std::optional<int64_t> size;
    };
    // A name is 32 lower-case hex digits, an underscore and a decimal size without leading zeros.
    // Eighteen nines fit into int64_t, twenty overflow it and are refused. The other refused names
    // have a leading zero, no size, a letter in the size, a wrong separator, 31 or 33 digits,
    // upper case, or a g.
    for (const Case& test : {Case{hex + "_0", 0}, Case{hex + "_1234", 1234},
                             Case{hex + "_999999999999999999", 999999999999999999},
                             Case{hex + "_99999999999999999999", {}},
                             Case{hex + "_01", {}}, Case{hex + "_", {}}, Case{hex + "_12a", {}},
                             Case{hex + "-12", {}}, Case{hex.substr(1) + "_12", {}}, Case{hex + "0_12", {}},
                             Case{"0123456789ABCDEF" + hex.substr(16) + "_12", {}},
                             Case{"0123456789abcdeg" + hex.substr(16) + "_12", {}}}) {
        SCOPED_TRACE(test.name);
        auto entry = FileCache::ParseEntryName(test.name);
        ASSERT_EQ(entry.has_value(), test.size.has_value());
        if (entry) {
            EXPECT_EQ(entry->hash, hash);
            EXPECT_EQ(entry->size, *test.size);
            // Writing the parsed entry again must give the same text, so one file cannot be known
            // under two names.
            EXPECT_EQ(FileCache::EntryName(entry->hash, entry->size), test.name);
        }
    }
}

TEST_F(CacheTest, EveryShardFolderIsCheckedAndCleanedAtEachLevel) {
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        fs::remove_all(CacheRoot());
        ManyShards made = FillManyShards(4096);
        FileCache cache(PackageCache());
        auto result = cache.Check(level);

        // Cut files move from kept to removed at level 2, flipped ones at level 3. Level 1 keeps
        // 1792 + 256 + 256 = 2304 entries and removes 1024 names; level 3 keeps 1792 and removes
        // 1536.
        std::set<std::string> kept = made.whole, removed;
        (level < 2 ? kept : removed).insert(made.cut.begin(), made.cut.end());
        (level < 3 ? kept : removed).insert(made.flipped.begin(), made.flipped.end());
        EXPECT_EQ(result.kept, kept.size());
        EXPECT_EQ(result.removed, made.noEntries + removed.size());
        EXPECT_EQ(Cached(), kept);
        EXPECT_EQ(CachedNames(true), made.partials);
        EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(PackageCache() / "files"), {}).size(), 256u)
            << "only the shard folders are left";
        EXPECT_TRUE(fs::exists(dataDir.parent_path() / "outside" / "file"))
            << "a link is removed, never followed";
        // The listing and Contains are two views of the same state and must agree on the kept
        // entries.
        CacheEntrySet listed = cache.ListEntries();
        EXPECT_EQ(listed.Size(), kept.size());
        for (auto& entry : kept) {
            ASSERT_TRUE(cache.Contains(entry)) << entry;
            ASSERT_TRUE(listed.Contains(*FileCache::ParseEntryName(entry))) << entry;
        }
        for (auto& entry : removed)
            ASSERT_FALSE(cache.Contains(entry)) << entry;
    }
}

TEST_F(CacheTest, AStopDuringTheCheckEndsEveryReaderAndTrustsNothing) {
    // The stop is asked for once the check has removed its first bad file; a check that ends before
    // the request lands proves nothing, so the cache is filled anew and checked again.
    bool stoppedMidway = false;
    for (int attempt = 0; attempt < 5 && !stoppedMidway; ++attempt) {
        fs::remove_all(CacheRoot());
        ManyShards made = FillManyShards(4096);
        // The marker makes this level 1 check read content, so flipped files get removed, and
        // their disappearance is the signal that the stopper thread waits for.
        WriteFile(PackageCache() / "download-in-progress", "");
        FileCache cache(PackageCache());
        std::vector<fs::path> flipped;
        for (auto& entry : made.flipped)
            flipped.push_back(cache.EntryPath(entry));
        std::stop_source stop;
        std::jthread stopper([&] {
            for (int sweep = 0; sweep < 100000 && !stop.stop_requested(); ++sweep)
                for (auto& path : flipped)
                    if (!fs::exists(path)) {
                        // The break leaves only the inner loop; the outer one ends because
                        // stop_requested is now true.
                        stop.request_stop();
                        break;
                    }
        });
        auto result = cache.Check(1, stop.get_token());
        // Ends the stopper if it saw no file vanish, as join would otherwise wait for its
        // remaining sweeps.
        stop.request_stop();
        stopper.join();
        size_t flippedLeft = 0;
        for (auto& path : flipped)
            flippedLeft += fs::exists(path);
        // With no flipped file left, the check may have finished before the stop took effect, so
        // this attempt does not count.
        if (flippedLeft == 0)
            continue;
        stoppedMidway = true;
        EXPECT_EQ(result.kept, 0u);
        EXPECT_LT(result.removed, made.noEntries + made.cut.size() + made.flipped.size());
        for (auto& entry : made.whole)
            ASSERT_FALSE(cache.Contains(entry)) << entry;
        EXPECT_TRUE(fs::exists(cache.MarkerFile()));
        for (auto& entry : made.whole)
            ASSERT_TRUE(fs::exists(cache.EntryPath(entry))) << "a whole file was removed: " << entry;

        auto full = cache.Check(1);
        EXPECT_TRUE(full.recovered);
        EXPECT_EQ(full.kept, made.whole.size());
        EXPECT_EQ(Cached(), made.whole);
        // The partial files are large enough to resume and outlast a normal check, but recovery
        // drops them too, since their bytes may not have reached the disk.
        EXPECT_TRUE(CachedNames(true).empty());
    }
    EXPECT_TRUE(stoppedMidway) << "every check ended before the stop request";
}
