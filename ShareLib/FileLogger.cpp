/*
 * Turns each engine log message into one text entry and appends it to the log file. Init rotates
 * the old files, sets the path and registers OnLogMessage last, so the first message already finds
 * a fresh file unless rotation failed. OnLogMessage builds its entry without the lock and then
 * writes under it, since several threads may log at once. An empty path means that no run is
 * active, which is how Shutdown stops late messages.
 */
#include "ShareLib/FileLogger.h"

#include "ShareLib/SharedConstants.h"
#include "engine/core/Application.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

// Guards the path and the file writes, so that entries from different threads do not mix.
std::mutex FileLogger::s_lock;
std::string FileLogger::s_logFilePath;
bool FileLogger::s_initialized = false;
int FileLogger::s_handlerId = 0;

namespace {

constexpr const char* ReplacementCharacter = "\xEF\xBF\xBD";

// Appends text with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart, so the file stays valid UTF-8 whatever a caller logged.
void AppendValidUtf8(std::string& out, std::string_view text) {
    // Well-formed text is not copied byte by byte: runStart marks the start of the pending run,
    // which is flushed when a bad sequence or the end is reached.
    size_t runStart = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence, such as a stray continuation byte or
        // 0xC0, and those then take the replacement path below.
        size_t continuation = 0;
        // The range allowed for the second byte. Narrowing it after E0 and F0 rejects overlong
        // forms, and after F4 values beyond U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2;
            low = 0xA0;
        } else if (lead == 0xED) {
            continuation = 2; // U+D800..U+DFFF are surrogates, not characters
            high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            continuation = 2;
        } else if (lead == 0xF0) {
            continuation = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3;
            high = 0x8F;
        }
        size_t next = i + 1;
        size_t matched = 0;
        while (matched < continuation && next < text.size()) {
            auto byte = static_cast<unsigned char>(text[next]);
            if (byte < low || byte > high)
                break;
            // The narrowed range applies to the second byte only; later ones may be any
            // continuation byte.
            low = 0x80;
            high = 0xBF;
            ++matched;
            ++next;
        }
        if (continuation > 0 && matched == continuation) {
            i = next;
            continue;
        }
        // The byte that broke the sequence is not consumed but examined again as a lead. E2 82 41
        // thus becomes one replacement followed by the letter A.
        out.append(text.substr(runStart, i - runStart));
        out.append(ReplacementCharacter);
        i = next;
        runStart = i;
    }
    out.append(text.substr(runStart));
}

// Fills from the right with leading zeros and moves out past the field: 7 in three digits gives
// "007". Digits beyond the width are dropped.
void PutDigits(char*& out, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = static_cast<char>('0' + value % 10);
    out += digits;
}

// "2024-05-01 17:04:09.250" in local time, written by hand: this runs for every message.
std::string_view LocalDateTime(char (&buffer)[32]) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char* out = buffer;
    PutDigits(out, local.tm_year + 1900, 4);
    *out++ = '-';
    PutDigits(out, local.tm_mon + 1, 2);
    *out++ = '-';
    PutDigits(out, local.tm_mday, 2);
    *out++ = ' ';
    PutDigits(out, local.tm_hour, 2);
    *out++ = ':';
    PutDigits(out, local.tm_min, 2);
    *out++ = ':';
    PutDigits(out, local.tm_sec, 2);
    *out++ = '.';
    PutDigits(out, static_cast<int>(millis), 3);
    // The view points into the caller's buffer and is valid only as long as that is. The text
    // takes 23 of the 32 characters.
    return {buffer, static_cast<size_t>(out - buffer)};
}

std::string BuildEntry(std::string_view message, std::string_view stackTrace, engine::LogLevel level) {
    char dateTime[32];
    const std::string_view values[] = {LocalDateTime(dateTime), engine::LogLevelName(level), message};
    std::string entry;
    entry.reserve(message.size() + stackTrace.size() + 64);
    // Walks the format once, so placeholders inside a message stay as they are. The tests read
    // left to right and stop at the terminating zero, so nothing beyond it is read.
    for (const char* p = FileLogger::LogEntryFormat; *p; ++p) {
        if (p[0] == '{' && p[1] >= '0' && p[1] <= '2' && p[2] == '}') {
            AppendValidUtf8(entry, values[p[1] - '0']);
            p += 2;
        } else {
            entry.push_back(*p);
        }
    }
    entry.append(FileLogger::EntryLineEnd);
    // A stack trace gets lines of its own between the message and the terminator; without one no
    // blank line is left.
    if (!stackTrace.empty()) {
        AppendValidUtf8(entry, stackTrace);
        entry.append(FileLogger::EntryLineEnd);
    }
    entry.append(FileLogger::LogEntryTerminator);
    entry.append(FileLogger::EntryLineEnd);
    return entry;
}

// One open, write and close per entry: nothing stays buffered, and the file is free between entries.
// An entry the disk cannot take whole is taken back out, so the next one does not follow a torn one.
void AppendToFile(const std::string& path, const std::string& text) {
    // O_CREAT brings the file back if it was deleted during the run. If opening fails, the entry
    // is dropped silently.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from done; an interrupted
        // call is simply repeated.
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    // If 40 of 100 bytes reached a file of 1000, the end is at 1040 and the file is cut back to
    // 1000.
    if (done > 0 && done < text.size()) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= static_cast<off_t>(done)) {
            [[maybe_unused]] int truncated = ::ftruncate(fd, end - static_cast<off_t>(done));
        }
    }
    ::close(fd);
}

} // namespace

void FileLogger::Init() {
    if (s_initialized)
        return;
    s_initialized = true;
    RotateLogFiles();
    {
        // A logging thread that still holds the handler of an earlier run reads the path under the lock.
        std::lock_guard lock(s_lock);
        s_logFilePath = (engine::Application::PersistentDataPath() / LogFileName).string();
    }
    engine::Log::SetDeveloperConsoleEnabled(false);
    engine::Log::SetDeveloperConsoleVisible(false);
    s_handlerId = engine::Log::AddHandler(OnLogMessage);
}

void FileLogger::RotateLogFiles() {
    try {
        auto folder = engine::Application::PersistentDataPath();
        auto current = folder / LogFileName;
        auto previous = folder / SharedConstants::PreviousLogFileName;
        // The old copy is removed before the rename. If that removal throws, the rename is skipped
        // and the current log stays in place.
        if (std::filesystem::is_regular_file(previous))
            std::filesystem::remove(previous);
        if (std::filesystem::is_regular_file(current))
            std::filesystem::rename(current, previous);
    } catch (const std::exception&) {
        // A log that cannot be rotated is appended to instead; the game starts all the same.
    }
}

void FileLogger::OnLogMessage(std::string_view message, std::string_view stackTrace, engine::LogLevel level) {
    // Formatting needs no shared state, so it stays outside the lock. The time is taken here too,
    // so entries of two threads can land slightly out of time order.
    std::string entry = BuildEntry(message, stackTrace, level);
    std::lock_guard lock(s_lock);
    if (!s_logFilePath.empty())
        AppendToFile(s_logFilePath, entry);
}

void FileLogger::Shutdown() {
    if (!s_initialized)
        return;
    // The handler goes first, then the path. A thread already inside OnLogMessage either finishes
    // its write before the path is cleared or finds it empty and writes nothing.
    engine::Log::RemoveHandler(s_handlerId);
    std::lock_guard lock(s_lock);
    s_logFilePath.clear();
    s_initialized = false;
}
