#pragma once

#include "engine/player/ScriptAction.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// Plays the user actions of a script file against the UI of the loaded scene (see
// docs/automation.md). The player steps it at the end of every frame. When the script cannot go
// on, the player ends with FailedExitCode and a message naming the line; when it runs out of
// lines, the player ends with 0.
class ScriptRunner {
public:
    static constexpr int FailedExitCode = 3;
    static constexpr double DefaultWaitSeconds = 10;

    // Reads and checks the whole script. Null when it cannot be used; `error` then reads
    // "file:line: what is wrong".
    static std::unique_ptr<ScriptRunner> Load(const std::filesystem::path& file, std::string& error);
    ~ScriptRunner();

    void OnFrame();
    bool IsFinished() const { return m_finished; }
    // Stops the script where it is, saying why on stderr.
    void Abandon(const std::string& reason);

    // For the actions: takes the oldest log message since the last one taken that contains the
    // text; false when there is none.
    bool TakeLogMessage(const std::string& text);
    // For the actions: a remark on stderr about the current line.
    void Note(const std::string& remark) const;

private:
    struct Line {
        int number;
        std::string text;
        std::unique_ptr<ScriptAction> action;
    };

    ScriptRunner() = default;
    std::string Where(const Line& line) const;

    std::filesystem::path m_file;
    std::vector<Line> m_lines;
    size_t m_next = 0;
    bool m_finished = false;

    // Shared with the log handler, which a thread that is logging may still run after removal.
    struct LogMessages {
        std::mutex mutex;
        std::deque<std::string> messages;
    };
    std::shared_ptr<LogMessages> m_log = std::make_shared<LogMessages>();
    int m_logHandler = 0;
};

} // namespace engine
