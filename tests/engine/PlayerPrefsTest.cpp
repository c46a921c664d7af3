/*
 * Checks that settings live in memory until Save writes them to an SQLite store, and what happens
 * when that store is damaged, read-only, locked, on a full disk or cut off in mid-save. Tests work
 * on the static PlayerPrefs, so they close it before they touch the store themselves and open it
 * again to see what was really written. Cases that need other rights, a mount or a second lock
 * holder run in a child process, which reports what it saw as a string.
 */
#include "engine/core/PlayerPrefs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/PrivateMounts.h"

#include <sqlite3.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using engine::PlayerPrefs;
using engine::PlayerPrefsException;
using testing_support::ChildProcess;
namespace PrivateMounts = testing_support::PrivateMounts;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

class PlayerPrefsTest : public testing_support::EngineFixture {
protected:
    std::filesystem::path Store() const { return dataDir / PlayerPrefs::FileName; }

    // Closing does not save, so this drops whatever was set since the last Save and reads the
    // store afresh.
    void Reopen() {
        PlayerPrefs::Close();
        PlayerPrefs::Open(Store());
    }

    // What SQLite itself says of the file.
    static std::string IntegrityCheck(const std::filesystem::path& file) {
        sqlite3* db = nullptr;
        // Without the create flag a missing store is an error here, instead of a new empty
        // database that would pass the check. Write access lets SQLite finish recovery after a
        // killed writer.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::string error = sqlite3_errmsg(db);
            // SQLite hands out a connection even when opening fails, and it has to be closed. The
            // message is copied first because it belongs to that connection.
            sqlite3_close(db);
            return error;
        }
        std::string result;
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK) {
            // A sound database gives the single row "ok"; otherwise there is a row for each
            // problem. The rows are joined, so the result equals "ok" only when nothing else was
            // reported.
            while (sqlite3_step(check) == SQLITE_ROW)
                result += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        } else {
            result = sqlite3_errmsg(db);
        }
        sqlite3_finalize(check);
        sqlite3_close(db);
        return result;
    }
};

} // namespace

TEST_F(PlayerPrefsTest, ValuesReachTheFileOnlyWithSave) {
    PlayerPrefs::SetInt("count", 7);
    PlayerPrefs::SetString("name", "h\xC3\xA9llo");
    EXPECT_EQ(PlayerPrefs::GetInt("count", -1), 7) << "setters change memory at once";
    Reopen();
    EXPECT_FALSE(PlayerPrefs::HasKey("count"));
    EXPECT_EQ(PlayerPrefs::GetInt("count", -1), -1);

    PlayerPrefs::SetInt("count", -2147483647 - 1);
    PlayerPrefs::SetString("name", "h\xC3\xA9llo");
    PlayerPrefs::SetString("empty", "");
    PlayerPrefs::Save();
    Reopen();
    EXPECT_EQ(PlayerPrefs::GetInt("count", 0), -2147483647 - 1);
    EXPECT_EQ(PlayerPrefs::GetString("name"), "h\xC3\xA9llo");
    EXPECT_TRUE(PlayerPrefs::HasKey("empty"));
    // An empty text that was stored is a value, so the default must not take its place.
    EXPECT_EQ(PlayerPrefs::GetString("empty", "default"), "");
    EXPECT_EQ(PlayerPrefs::GetString("count", "not a text"), "not a text") << "a key holds one kind of value";

    PlayerPrefs::DeleteKey("name");
    PlayerPrefs::Save();
    Reopen();
    EXPECT_FALSE(PlayerPrefs::HasKey("name"));
    EXPECT_TRUE(PlayerPrefs::HasKey("count"));

    PlayerPrefs::DeleteAll();
    // Set after DeleteAll but before Save: the deletion must remove the old keys without taking
    // this one with it.
    PlayerPrefs::SetInt("after", 1);
    PlayerPrefs::Save();
    Reopen();
    EXPECT_FALSE(PlayerPrefs::HasKey("count"));
    EXPECT_EQ(PlayerPrefs::GetInt("after"), 1);
}

TEST_F(PlayerPrefsTest, AProcessKilledInTheMiddleOfSavesLeavesASoundStoreWithItsLastCommit) {
    // An SQLite connection must not be carried across a fork, so the store is closed first and the
    // child opens its own.
    PlayerPrefs::Close();
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        PlayerPrefs::Open(Store());
        for (int32_t i = 1; i <= 1000000; ++i) {
            PlayerPrefs::SetInt("counter", i);
            // The length runs from 100 to 399 and changes with each save, so the stored row keeps
            // changing size. The number at the end ties the text to the counter of the same save.
            PlayerPrefs::SetString("mirror", std::string(100 + i % 300, 'x') + std::to_string(i));
            PlayerPrefs::Save();
            // Sent only after Save has returned, so every number in the pipe stands for a finished
            // commit.
            if (::write(reports[1], &i, sizeof i) != sizeof i)
                break;
        }
        ::_exit(0);
    }
    ::close(reports[1]);
    // The child reports each commit after Save returned; kill it without warning in mid-burst.
    int32_t lastCommitted = 0;
    int32_t value = 0;
    // Ends at 150 commits, or earlier if the child stops and its end of the pipe closes; the
    // assertions below tell the two apart.
    while (lastCommitted < 150 && ::read(reports[0], &value, sizeof value) == sizeof value)
        lastCommitted = value;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child ran on while the parent was reading, so its last reports are still in the pipe.
    // Without them lastCommitted would be too low for the upper bound below. The loop ends because
    // the parent closed its own writing end and the child is gone.
    while (::read(reports[0], &value, sizeof value) == sizeof value)
        lastCommitted = value;
    ::close(reports[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped before it was killed";
    ASSERT_GE(lastCommitted, 150);

    EXPECT_EQ(IntegrityCheck(Store()), "ok");
    PlayerPrefs::Open(Store());
    EXPECT_FALSE(log.Contains("could not be read"));
    int32_t counter = PlayerPrefs::GetInt("counter", -1);
    EXPECT_GE(counter, lastCommitted) << "a commit the child saw finish is lost";
    // The kill can fall between a finished commit and its report. If 163 was the last number sent,
    // the store may hold 163 or 164.
    EXPECT_LE(counter, lastCommitted + 1) << "only the save under way can be there beyond the last report";
    EXPECT_EQ(PlayerPrefs::GetString("mirror"),
              std::string(100 + counter % 300, 'x') + std::to_string(counter))
        << "both values of one save land together";
}

TEST_F(PlayerPrefsTest, ACorruptStoreIsMovedAsideWithAWarningAndANewOneIsUsed) {
    PlayerPrefs::Close();
    // Two pages' worth of one repeated byte, without the header that every SQLite database starts
    // with.
    const std::string garbage(8192, '\x5A');
    WriteFile(Store(), garbage);
    PlayerPrefs::Open(Store());

    auto warnings = log.MessagesAt(engine::LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(Store().string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("prefs.sqlite.corrupt"), std::string::npos) << warnings[0];
    // The old contents must survive byte for byte under the new name, so that nothing is lost by
    // starting over.
    EXPECT_EQ(ReadFile(dataDir / "prefs.sqlite.corrupt"), garbage);

    PlayerPrefs::SetInt("fresh", 3);
    PlayerPrefs::Save();
    Reopen();
    EXPECT_EQ(PlayerPrefs::GetInt("fresh"), 3);
    // Still the one warning from before: the new store opens without complaint, and the damage is
    // not reported again.
    EXPECT_EQ(log.MessagesAt(engine::LogLevel::Warning).size(), 1u);
}

TEST_F(PlayerPrefsTest, AReadOnlyStoreIsReadAndItsRefusalReachesTheCaller) {
    PlayerPrefs::SetInt("stored", 5);
    PlayerPrefs::Save();
    PlayerPrefs::Close();
    // Both the store and its folder lose write permission, since SQLite also needs the folder to
    // create its journal. Others keep read access, and the right to enter the folder, because the
    // child runs as another user.
    std::filesystem::permissions(Store(), std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    std::filesystem::permissions(
        dataDir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec);

    // Root writes whatever the permissions say, so the store is opened by a child that is not root.
    std::string result = ChildProcess::Run(
        [&] {
            PlayerPrefs::Open(Store());
            std::string seen = "read " + std::to_string(PlayerPrefs::GetInt("stored", -1));
            PlayerPrefs::SetInt("stored", 6);
            try {
                // Save has to throw here. The setter before it changes only the child's memory, so
                // the refusal is the first sign that the store cannot be written.
                PlayerPrefs::Save();
                return seen + ", saved";
            } catch (const PlayerPrefsException& error) {
                return seen + ", refused: " + error.what();
            }
        },
        true);
    // Gives the folder its write permission back before the assertions, so it is restored even if
    // one of them fails.
    std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all);
    // The first 17 characters are exactly "read 5, refused: "; what follows is SQLite's own
    // wording, of which only "readonly" is checked.
    EXPECT_EQ(result.substr(0, 17), "read 5, refused: ") << result;
    EXPECT_NE(result.find("readonly"), std::string::npos) << result;

    PlayerPrefs::Open(Store());
    // Still 5: the child's 6 must not have reached the store.
    EXPECT_EQ(PlayerPrefs::GetInt("stored"), 5);
}

TEST_F(PlayerPrefsTest, AStoreThatCannotBeOpenedIsReportedAndEverySaveIsRefused) {
    PlayerPrefs::Close();
    // A regular file takes the place of a folder in the path, which stops even root, unlike
    // missing permissions.
    WriteFile(dataDir / "blocked", "a file where the store's folder should be");
    auto store = dataDir / "blocked" / PlayerPrefs::FileName;
    PlayerPrefs::Open(store);

    auto errors = log.MessagesAt(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(store.string()), std::string::npos) << errors[0];
    PlayerPrefs::SetInt("kept", 1);
    EXPECT_EQ(PlayerPrefs::GetInt("kept"), 1) << "the run goes on with its settings in memory";
    EXPECT_THROW(PlayerPrefs::Save(), PlayerPrefsException);
}

// A healthy store that cannot be opened for writing says nothing about the settings inside it:
// it stays where it is, and the run goes on with what it holds.
class PlayerPrefsHealthyStoreTest : public PlayerPrefsTest {
protected:
    // A store holding stored=5, closed.
    std::filesystem::path HealthyStore() {
        // The 5 stands for the settings at stake. Observers try to replace it with 6, so a read of
        // 5 shows that the stored value was used.
        PlayerPrefs::SetInt("stored", 5);
        PlayerPrefs::Save();
        PlayerPrefs::Close();
        return Store();
    }

    // Opens the store where it lies and tells what the run then sees.
    static std::string OpenAndObserve(const std::filesystem::path& store) {
        PlayerPrefs::Open(store);
        std::string seen = "read " + std::to_string(PlayerPrefs::GetInt("stored", -1));
        // The name a damaged store would be moved to. It must not appear here, since being unable
        // to write is no sign of damage.
        auto aside = store;
        aside += ".corrupt";
        seen += std::filesystem::exists(aside) ? ", moved aside" : "";
        seen += std::filesystem::exists(store) ? ", kept" : ", gone";
        PlayerPrefs::SetInt("stored", 6);
        try {
            PlayerPrefs::Save();
            seen += ", saved";
        } catch (const PlayerPrefsException&) {
            seen += ", save refused";
        }
        // Leaves the store closed, so that a caller can inspect it with a connection of its own.
        PlayerPrefs::Close();
        return seen;
    }
};

TEST_F(PlayerPrefsHealthyStoreTest, OnAFullDiskItIsKeptAndRead) {
    // Read into memory beforehand, because the small disk is mounted over the folder inside the
    // child and would hide a store placed there earlier.
    auto healthy = ReadFile(HealthyStore());
    auto disk = dataDir / "disk";
    std::filesystem::create_directories(disk);
    std::string result = ChildProcess::Run([&] {
        if (auto error = PrivateMounts::MountSmallDisk(disk, 256 * 1024); !error.empty())
            return "skip: " + error;
        // The store has to be written before the disk is filled; afterwards there would be no room
        // for it.
        WriteFile(disk / PlayerPrefs::FileName, healthy);
        if (auto error = PrivateMounts::FillDisk(disk); !error.empty())
            return error;
        std::string seen = OpenAndObserve(disk / PlayerPrefs::FileName);
        // Frees space again for the integrity check, which opens the store for writing.
        std::filesystem::remove(disk / "filler");
        return seen + ", check " + IntegrityCheck(disk / PlayerPrefs::FileName);
    });
    // A machine that does not allow the mount skips the test. A disk that could not be filled
    // comes back without this prefix and fails the comparison below.
    if (result.starts_with("skip: "))
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "read 5, kept, save refused, check ok");
}

TEST_F(PlayerPrefsHealthyStoreTest, WhileAnotherProgramHoldsItsLockItIsKeptAndRead) {
    auto store = HealthyStore();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &other), SQLITE_OK);
    // The open transaction holds the exclusive lock for as long as the child runs. Its 7 is never
    // committed, so the child must read 5.
    ASSERT_EQ(sqlite3_exec(other,
                           "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE prefs SET int_value = 7;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    // Another program: a lock of this process's own connection would not be in the way.
    std::string result = ChildProcess::Run([&] { return OpenAndObserve(store); });
    // Drops the uncommitted 7 and the lock, so the integrity check that follows can open the store
    // and read it.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(result, "read 5, kept, save refused");
    EXPECT_EQ(IntegrityCheck(store), "ok");
}
