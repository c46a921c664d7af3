/*
 * Serves preferences from an in-memory map and writes them to a SQLite table only when Save runs.
 * Open loads every row; after that the getters and setters touch the map alone, and each change
 * notes its key so that Save can write just those keys in one transaction. A damaged file is moved
 * aside and a new one started, while a file that fails for another reason stays in place and is
 * read if possible. The public methods share one mutex, and unsaved changes are lost when Open or
 * Close runs.
 */
#include "engine/core/PlayerPrefs.h"

#include "engine/core/Log.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

namespace engine {

namespace {

using Value = std::variant<int32_t, std::string>;

// Recursive because Open calls Close while it already holds the lock.
std::recursive_mutex s_mutex;
// Null before Open, after Close and after an Open that failed; Save decides by it whether there is
// anything to write to.
sqlite3* s_db = nullptr;
std::filesystem::path s_file;
std::map<std::string, Value> s_values;
// Keys touched since the last Save that succeeded. A key listed here but absent from s_values
// stands for a row to delete.
std::set<std::string> s_dirty;
// Makes the next Save empty the table before it writes the s_dirty keys, so values set after
// DeleteAll survive.
bool s_deleteAll = false;
// Why the store given to Open could not be used; Save reports it.
std::string s_openError;

// Without a connection there is no specific message to ask for, so the general text of the code is
// used.
std::string Describe(sqlite3* db, int code) {
    return db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(s_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        // SQLite allocated this text, so it is copied first and then released with SQLite's own
        // function.
        sqlite3_free(error);
        throw PlayerPrefsException("The preference store refused the change: " + message);
    }
}

// SQLite's URI of a file, read as it stands without any file beside it.
std::string ImmutableUri(const std::filesystem::path& file) {
    std::string uri = "file:";
    for (unsigned char c : file.string()) {
        // These characters would end or alter the path part of a URI, and the others are outside
        // printable ASCII. For example, /a?b becomes file:/a%3Fb?immutable=1.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    // The immutable flag tells SQLite that the file cannot change, so it takes no locks and
    // ignores any write-ahead log.
    return uri + "?immutable=1";
}

// Commits may still sit in the write-ahead log, and an immutable read would miss them. A log that
// does not exist sets the error code and counts as none.
bool HasPendingLog(const std::filesystem::path& file) {
    auto wal = file;
    wal += "-wal";
    std::error_code ignored;
    return std::filesystem::file_size(wal, ignored) > 0 && !ignored;
}

// Why a store could not be used. Only a file that SQLite itself finds damaged or not a database
// is `damaged`; a full disk, an I/O error or a lock says nothing about the settings inside.
class StoreError : public std::runtime_error {
public:
    StoreError(const std::string& message, bool damaged) : std::runtime_error(message), damaged(damaged) {}
    bool damaged;
};

bool IsDamage(int code) {
    // Extended result codes carry the primary code in their low byte: 267 is 256 + 11, and 11 is
    // SQLITE_CORRUPT.
    int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Leaves SQLITE_OK in `code` only when every row was read. On any other code the map may be
// partial, so callers check the code before using it.
std::map<std::string, Value> ReadValues(sqlite3* db, int& code) {
    std::map<std::string, Value> values;
    sqlite3_stmt* select = nullptr;
    if ((code = sqlite3_prepare_v2(db, "SELECT key, int_value, text_value FROM prefs", -1, &select, nullptr)) !=
        SQLITE_OK)
        return values;
    while ((code = sqlite3_step(select)) == SQLITE_ROW) {
        std::string key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        // A text value that is not null decides the type; Save stores null in the column of the
        // other type.
        if (sqlite3_column_type(select, 2) != SQLITE_NULL)
            values[key] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)));
        else
            values[key] = static_cast<int32_t>(sqlite3_column_int64(select, 1));
    }
    sqlite3_finalize(select);
    if (code == SQLITE_DONE)
        code = SQLITE_OK;
    return values;
}

// Opens the file and reads every value; throws StoreError when the file cannot be used as a store.
std::map<std::string, Value> OpenAndRead(const std::filesystem::path& file, sqlite3** out) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Always throws, so the code after a call can rely on the step having worked. The message is
    // built before the close because its text comes from the connection.
    auto fail = [&](const std::string& what, bool damaged) {
        std::string message = what + ": " + Describe(db, code);
        sqlite3_close(db);
        throw StoreError(message, damaged);
    };
    if (code != SQLITE_OK)
        fail("cannot open", IsDamage(code));
    // A store we may not write is read as it stands: in WAL mode SQLite would want to make a
    // shared-memory file beside it, which a read-only folder refuses. The refusal comes at Save.
    if (sqlite3_db_readonly(db, "main") == 1 && !HasPendingLog(file)) {
        sqlite3_close(db);
        db = nullptr;
        code = sqlite3_open_v2(ImmutableUri(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (code != SQLITE_OK)
            fail("cannot open", IsDamage(code));
    }
    // Waits up to two seconds for another connection's lock before reporting the store as busy.
    sqlite3_busy_timeout(db, 2000);
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, int_value INTEGER, text_value TEXT);";
    if ((code = sqlite3_exec(db, setup, nullptr, nullptr, nullptr)) != SQLITE_OK) {
        // A read-only store can still be read; its refusal comes at the first save.
        if (code != SQLITE_READONLY)
            fail("cannot set up", IsDamage(code));
    }
    sqlite3_stmt* check = nullptr;
    if ((code = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr)) != SQLITE_OK)
        fail("cannot check", IsDamage(code));
    // A sound database yields a single row reading "ok"; otherwise the rows describe problems, so
    // the first row settles it.
    code = sqlite3_step(check);
    bool sound = code == SQLITE_ROW &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    // A check that could not run is judged by its code, whereas one that ran and found problems
    // always means damage.
    if (code != SQLITE_ROW)
        fail("cannot check", IsDamage(code));
    if (!sound)
        fail("integrity check failed", true);

    // The handle goes to the caller only after this read succeeds; on every failure it has been
    // closed and `out` is left untouched.
    auto values = ReadValues(db, code);
    if (code != SQLITE_OK)
        fail("cannot read", IsDamage(code));
    *out = db;
    return values;
}

// The values of a store that cannot be opened for writing, read without touching anything beside
// it; none when even that fails.
std::map<std::string, Value> ReadAsItStands(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::map<std::string, Value> values;
    int code = sqlite3_open_v2(ImmutableUri(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (code == SQLITE_OK)
        values = ReadValues(db, code);
    // A connection that failed to open still has to be closed, and closing null does nothing.
    sqlite3_close(db);
    return code == SQLITE_OK ? values : std::map<std::string, Value>{};
}

// Empty both for a missing key and for a value of the other type. With "5" stored as text, GetInt
// returns its default; nothing is converted.
template <typename T> std::optional<T> Find(const std::string& key) {
    auto it = s_values.find(key);
    if (it == s_values.end())
        return std::nullopt;
    if (auto* value = std::get_if<T>(&it->second))
        return *value;
    return std::nullopt;
}

// The caller holds s_mutex.
void Set(const std::string& key, Value value) {
    s_values[key] = std::move(value);
    s_dirty.insert(key);
}

} // namespace

int32_t PlayerPrefs::GetInt(const std::string& key, int32_t defaultValue) {
    std::lock_guard lock(s_mutex);
    return Find<int32_t>(key).value_or(defaultValue);
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
    std::lock_guard lock(s_mutex);
    return Find<std::string>(key).value_or(defaultValue);
}

void PlayerPrefs::SetInt(const std::string& key, int32_t value) {
    std::lock_guard lock(s_mutex);
    Set(key, value);
}

void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
    std::lock_guard lock(s_mutex);
    Set(key, value);
}

bool PlayerPrefs::HasKey(const std::string& key) {
    std::lock_guard lock(s_mutex);
    return s_values.contains(key);
}

void PlayerPrefs::DeleteKey(const std::string& key) {
    std::lock_guard lock(s_mutex);
    s_values.erase(key);
    // Noted even if the key was not in the map; Save then deletes no row, which is not an error.
    s_dirty.insert(key);
}

void PlayerPrefs::DeleteAll() {
    std::lock_guard lock(s_mutex);
    s_values.clear();
    // Earlier changes no longer matter once the whole table is to be emptied.
    s_dirty.clear();
    s_deleteAll = true;
}

void PlayerPrefs::Save() {
    std::lock_guard lock(s_mutex);
    if (!s_db) {
        // After a failed Open this reports the reason on every Save. If no store was ever opened,
        // the values simply live in memory and the marks are dropped.
        if (!s_openError.empty())
            throw PlayerPrefsException(s_openError);
        s_dirty.clear();
        s_deleteAll = false;
        return;
    }
    // Takes the write lock at once, so a competing writer is met here rather than halfway through.
    // It stands outside the try because a failed begin leaves nothing to roll back.
    Exec("BEGIN IMMEDIATE");
    try {
        if (s_deleteAll)
            Exec("DELETE FROM prefs");
        sqlite3_stmt* upsert = nullptr;
        sqlite3_stmt* remove = nullptr;
        sqlite3_prepare_v2(s_db, "INSERT OR REPLACE INTO prefs (key, int_value, text_value) VALUES (?, ?, ?)", -1,
                           &upsert, nullptr);
        sqlite3_prepare_v2(s_db, "DELETE FROM prefs WHERE key = ?", -1, &remove, nullptr);
        int code = SQLITE_DONE;
        for (auto& key : s_dirty) {
            auto it = s_values.find(key);
            sqlite3_stmt* statement = it == s_values.end() ? remove : upsert;
            // A statement that has been stepped must be reset before it accepts new bindings for
            // the next key.
            sqlite3_reset(statement);
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (it != s_values.end()) {
                if (auto* number = std::get_if<int32_t>(&it->second)) {
                    sqlite3_bind_int64(statement, 2, *number);
                    sqlite3_bind_null(statement, 3);
                } else {
                    sqlite3_bind_null(statement, 2);
                    sqlite3_bind_text(statement, 3, std::get<std::string>(it->second).c_str(), -1, SQLITE_TRANSIENT);
                }
            }
            if ((code = sqlite3_step(statement)) != SQLITE_DONE)
                break;
        }
        // Copied before the statements are finalized, since later calls on the connection may
        // replace the message.
        std::string error = code == SQLITE_DONE ? "" : sqlite3_errmsg(s_db);
        sqlite3_finalize(upsert);
        sqlite3_finalize(remove);
        if (code != SQLITE_DONE)
            throw PlayerPrefsException("The preference store refused the change: " + error);
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(s_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Reached only after the commit. A failed Save keeps its marks, so a later one tries the same
    // changes again.
    s_dirty.clear();
    s_deleteAll = false;
}

void PlayerPrefs::Open(const std::filesystem::path& file) {
    std::lock_guard lock(s_mutex);
    // Also clears the values and error of an earlier Open, so the failure paths below start from
    // an empty state.
    Close();
    s_file = file;
    std::error_code ignored;
    // A failure here is not reported by itself; opening the file then fails and supplies the
    // reason.
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::string reason;
    bool damaged = false;
    try {
        s_values = OpenAndRead(file, &s_db);
        return;
    } catch (const StoreError& error) {
        reason = error.what();
        damaged = error.damaged;
    }
    if (damaged) {
        auto aside = file;
        aside += ".corrupt";
        std::error_code moveError;
        // Takes the place of an earlier .corrupt file, so only the latest damaged store is kept.
        std::filesystem::rename(file, aside, moveError);
        if (moveError) {
            reason += "; moving it aside failed: " + moveError.message();
        } else {
            // These side files belong to the store that was moved; the new database must not pick
            // them up.
            for (const char* suffix : {"-wal", "-shm"}) {
                auto side = file;
                side += suffix;
                std::filesystem::remove(side, ignored);
            }
            Log::Warning("The preference store " + file.string() + " could not be read (" + reason +
                         "); it was moved to " + aside.string() + " and a new store is used.");
            try {
                s_values = OpenAndRead(file, &s_db);
                return;
            } catch (const StoreError& error) {
                // The second failure replaces the first as the reason, and control goes on to the
                // error below with no store open.
                reason = error.what();
            }
        }
    } else {
        // The file may well be sound: it stays where it is, and the run goes on with what it holds.
        s_values = ReadAsItStands(file);
    }
    // Without a store the game still runs; settings changed now are refused at Save.
    s_openError = "The preference store " + file.string() + " could not be opened (" + reason +
                  "); settings cannot be saved. Check that the folder " + file.parent_path().string() +
                  " exists, can be written and has free space.";
    Log::Error(s_openError);
}

void PlayerPrefs::Close() {
    std::lock_guard lock(s_mutex);
    if (s_db)
        sqlite3_close(s_db);
    s_db = nullptr;
    s_values.clear();
    s_dirty.clear();
    s_deleteAll = false;
    s_file.clear();
    s_openError.clear();
}

std::filesystem::path PlayerPrefs::FilePath() {
    std::lock_guard lock(s_mutex);
    return s_file;
}

} // namespace engine
