/*
 * Loads a script file into a list of numbered lines, each with its action, and steps through them
 * from OnFrame. Load parses every line before any runs, so a mistake in the last line is reported
 * before the first input is made. m_next is the current line and moves on only after its action is
 * done, which lets remarks made during a step name the right line. A log handler collects messages
 * from loading until destruction, for the actions that wait for them.
 */
#include "engine/player/ScriptRunner.h"

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/TextEscape.h"
#include "engine/player/ScriptActions.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

namespace engine {

namespace {

// Enough to find a recent message; an old one nobody waited for is let go.
constexpr size_t MaxKeptLogMessages = 10000;

// Splits a line into words. A word in double quotes may hold spaces and the escapes \" \\ \n \t;
// an unquoted word that starts with # begins a comment that runs to the end of the line. `end` is
// where the last word ends.
std::optional<std::vector<std::string>> SplitWords(const std::string& line, size_t& end, std::string& error) {
    std::vector<std::string> words;
    size_t i = 0;
    end = 0;
    while (true) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        if (i == line.size() || line[i] == '#')
            return words;
        std::string word;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    error = "a quoted text is not closed; end it with \"";
                    return std::nullopt;
                }
                char c = line[i];
                if (c == '"')
                    break;
                // An unknown escape yields the character itself. A quote inside an unquoted word
                // is an ordinary character and gets no such treatment.
                if (c == '\\' && i + 1 < line.size()) {
                    char escaped = line[++i];
                    word += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                } else {
                    word += c;
                }
            }
            ++i;
            // Refuses "a"b, which could otherwise pass for one word or two.
            if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
                error = "a quoted text must be followed by a space or the end of the line";
                return std::nullopt;
            }
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
                word += line[i++];
        }
        words.push_back(std::move(word));
        end = i;
    }
}

} // namespace

std::unique_ptr<ScriptRunner> ScriptRunner::Load(const std::filesystem::path& file, std::string& error) {
    // A folder opens as a stream that reads nothing, which would pass for an empty script.
    std::error_code ignored;
    std::ifstream in(file);
    // Both tests are needed, since opening a folder may succeed.
    if (!in || std::filesystem::is_directory(file, ignored)) {
        error = file.string() + ": the script cannot be read; check the path given to --script";
        return nullptr;
    }
    std::unique_ptr<ScriptRunner> runner(new ScriptRunner());
    runner->m_file = file;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        // Blank and comment lines are counted too, so that the number matches an editor's.
        ++number;
        // getline leaves the carriage return of a Windows line ending in the text.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        std::string problem;
        size_t end = 0;
        auto words = SplitWords(text, end, problem);
        if (words && words->empty())
            continue;
        std::unique_ptr<ScriptAction> action = words ? ScriptActions::Parse(*words, problem) : nullptr;
        if (!action) {
            error = file.string() + ":" + std::to_string(number) + ": " + problem;
            return nullptr;
        }
        // Keeps the line without indent or trailing comment: "  click Ok # go" is stored as "click
        // Ok".
        auto first = text.find_first_not_of(" \t");
        runner->m_lines.push_back({number, text.substr(first, end - first), std::move(action)});
    }

    // Installed now so that waits for log messages also see what was logged before they began.
    runner->m_logHandler =
        Log::AddHandler([log = runner->m_log](std::string_view message, std::string_view, LogLevel) {
            std::lock_guard lock(log->mutex);
            log->messages.emplace_back(message);
            // At the limit each new message pushes out the oldest.
            if (log->messages.size() > MaxKeptLogMessages)
                log->messages.pop_front();
        });
    return runner;
}

ScriptRunner::~ScriptRunner() {
    Log::RemoveHandler(m_logHandler);
}

void ScriptRunner::OnFrame() {
    if (m_finished)
        return;
    // Lines whose actions return Done follow one another within a frame; the loop ends the frame
    // at a wait, a user's input or a failure.
    while (m_next < m_lines.size()) {
        auto& line = m_lines[m_next];
        std::string failure;
        switch (line.action->Step(*this, failure)) {
        case ScriptAction::Result::Waiting:
            return;
        case ScriptAction::Result::Done:
            ++m_next;
            break;
        case ScriptAction::Result::DoneForThisFrame:
            ++m_next;
            return;
        case ScriptAction::Result::Failed:
            std::fprintf(stderr, "quenmark: %s: %s\n", Where(line).c_str(), failure.c_str());
            m_finished = true;
            Application::Quit(FailedExitCode);
            return;
        }
    }
    m_finished = true;
    // A quit already requested keeps its exit code: after "quit 3" as the last line, a further
    // frame must not ask for 0.
    if (!Application::IsQuitRequested())
        Application::Quit(0);
}

// Stops the script without asking the application to quit. The remark comes first and names the
// line the script had reached; if no line is left, nothing is printed.
void ScriptRunner::Abandon(const std::string& reason) {
    Note(reason);
    m_finished = true;
}

bool ScriptRunner::TakeLogMessage(const std::string& text) {
    std::lock_guard lock(m_log->mutex);
    auto& messages = m_log->messages;
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (it->find(text) != std::string::npos) {
            // Drops the match and all before it: taking B from A, B, C leaves C. Without a match
            // nothing is removed.
            messages.erase(messages.begin(), it + 1);
            return true;
        }
    }
    return false;
}

void ScriptRunner::Note(const std::string& remark) const {
    if (m_next < m_lines.size())
        std::fprintf(stderr, "quenmark: %s: %s\n", Where(m_lines[m_next]).c_str(), remark.c_str());
}

// Gives "file:12: click Ok", with the line's own text last.
std::string ScriptRunner::Where(const Line& line) const {
    return m_file.string() + ":" + std::to_string(line.number) + ": " + EscapeControlCharacters(line.text);
}

} // namespace engine
