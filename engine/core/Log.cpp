/*
 * Fans log messages out to registered handlers. The level-specific functions funnel into Write,
 * which takes a snapshot of the handler list and calls the handlers in the order they were added.
 * Adding or removing a handler builds a new list and swaps it in under the mutex, so a list
 * already handed out never changes.
 */
#include "engine/core/Log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

struct HandlerSlot {
    int id;
    Log::Handler handler;
};

using HandlerList = std::vector<HandlerSlot>;

// Logging threads read a snapshot of the handler list, so a handler runs without any lock held and
// may itself log or take locks of its own.
std::mutex s_handlersMutex;
std::shared_ptr<const HandlerList> s_handlers = std::make_shared<HandlerList>();
int s_nextHandlerId = 1;
std::atomic<bool> s_consoleEnabled{true};
std::atomic<bool> s_consoleVisible{true};

// The lock covers just the copying of the pointer; shared ownership keeps the list alive while the
// caller walks it, even after a newer one replaces it.
std::shared_ptr<const HandlerList> Snapshot() {
    std::lock_guard lock(s_handlersMutex);
    return s_handlers;
}

} // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Error:
        return "Error";
    case LogLevel::Assert:
        return "Assert";
    case LogLevel::Warning:
        return "Warning";
    case LogLevel::Info:
        return "Log";
    case LogLevel::Exception:
        return "Exception";
    }
    return "Log";
}

void Log::Info(std::string_view message) { Write(LogLevel::Info, message); }
void Log::Warning(std::string_view message) { Write(LogLevel::Warning, message); }
void Log::Error(std::string_view message) { Write(LogLevel::Error, message); }
void Log::Exception(std::string_view message, std::string_view stackTrace) {
    Write(LogLevel::Exception, message, stackTrace);
}

// A handler removed during this loop may still be called, since the snapshot holds it. If a
// handler throws, the later ones are skipped and the caller gets the exception.
void Log::Write(LogLevel level, std::string_view message, std::string_view stackTrace) {
    auto handlers = Snapshot();
    for (auto& slot : *handlers)
        slot.handler(message, stackTrace, level);
}

// Rethrowing gives access to the exception behind the pointer, which must not be null.
void Log::Unhandled(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        Exception(std::string("Unhandled error: ") + exception.what());
    } catch (...) {
        Exception("Unhandled error: unknown error");
    }
}

int Log::AddHandler(Handler handler) {
    std::lock_guard lock(s_handlersMutex);
    auto next = std::make_shared<HandlerList>(*s_handlers);
    // Ids count up from 1 and are not handed out again after a removal.
    int id = s_nextHandlerId++;
    next->push_back({id, std::move(handler)});
    s_handlers = std::move(next);
    return id;
}

void Log::RemoveHandler(int id) {
    std::lock_guard lock(s_handlersMutex);
    auto next = std::make_shared<HandlerList>();
    for (auto& slot : *s_handlers)
        if (slot.id != id)
            next->push_back(slot);
    s_handlers = std::move(next);
}

bool Log::DeveloperConsoleEnabled() { return s_consoleEnabled; }
void Log::SetDeveloperConsoleEnabled(bool enabled) { s_consoleEnabled = enabled; }
bool Log::DeveloperConsoleVisible() { return s_consoleVisible; }
void Log::SetDeveloperConsoleVisible(bool visible) { s_consoleVisible = visible; }

} // namespace engine
