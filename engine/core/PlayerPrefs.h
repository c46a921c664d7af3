#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace engine {

// Raised when the preference store refuses a change (read-only file, full disk, ...).
class PlayerPrefsException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Player preferences: integers and texts under keys, kept in one SQLite file. Setters change memory;
// Save commits every pending change in one transaction.
class PlayerPrefs {
public:
    static int32_t GetInt(const std::string& key, int32_t defaultValue = 0);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static void SetInt(const std::string& key, int32_t value);
    static void SetString(const std::string& key, const std::string& value);
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();
    static void Save();

    // Opens (or creates) the store. A file that SQLite finds damaged or not a database is moved aside
    // with a warning, and a fresh store is used. A store that cannot be opened for another reason
    // (full disk, I/O error, lock) stays where it is: its values are read as they stand, and every
    // Save is refused. Without a store, preferences live in memory only.
    static void Open(const std::filesystem::path& file);
    static void Close();
    static std::filesystem::path FilePath();

    static constexpr const char* FileName = "prefs.sqlite";
};

} // namespace engine
