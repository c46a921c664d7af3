#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Error, Assert, Warning, Info, Exception };

const char* LogLevelName(LogLevel level);

// The engine log. Every message goes to every handler, on the thread that logged it.
class Log {
public:
    using Handler = std::function<void(std::string_view message, std::string_view stackTrace, LogLevel level)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    static void Exception(std::string_view message, std::string_view stackTrace = {});
    static void Write(LogLevel level, std::string_view message, std::string_view stackTrace = {});
    // An error that left engine-called code (a component moment, an event handler, a task nobody
    // awaits): written at exception level.
    static void Unhandled(std::exception_ptr error);

    // Thread-safe; handlers may be added while other threads log.
    static int AddHandler(Handler handler);
    static void RemoveHandler(int id);

    static bool DeveloperConsoleEnabled();
    static void SetDeveloperConsoleEnabled(bool enabled);
    static bool DeveloperConsoleVisible();
    static void SetDeveloperConsoleVisible(bool visible);
};

} // namespace engine
