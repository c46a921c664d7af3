#pragma once

#include "engine/core/Log.h"

#include <mutex>
#include <string>
#include <string_view>

// Writes every engine log message to a file in the persistent data folder, one entry per message,
// and keeps the previous run's log beside it. The handler runs on whichever thread logged.
class FileLogger {
public:
    // Called once per run by the start hook; later calls do nothing.
    static void Init();
    // The previous log is replaced by the current one; a failure leaves both files as they are.
    static void RotateLogFiles();
    static void OnLogMessage(std::string_view message, std::string_view stackTrace, engine::LogLevel level);

    // Removes the handler and forgets the run, so that the next Init rotates and starts anew. The game
    // keeps its handler for the whole process; this is for hosts that run the game several times in
    // one process, such as the test suites.
    static void Shutdown();

    static constexpr const char* LogFileName = "launcher.log";
    // {0}: local date and time, {1}: level, {2}: the message.
    static constexpr const char* LogEntryFormat = "[{0}] [{1}] {2}";
    static constexpr const char* LogEntryTerminator = "--------";
    static constexpr const char* EntryLineEnd = "\r\n";

private:
    static std::mutex s_lock;
    static std::string s_logFilePath;
    static bool s_initialized;
    static int s_handlerId;
};
