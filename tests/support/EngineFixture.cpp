/*
 * Gives engine tests their common ground: captured log lines, temporary folders, whole-file
 * reading and writing, and a fixture that returns the engine's global state to a known start. That
 * state sits behind static calls and outlives a test, so SetUp and TearDown bracket each one, and
 * their order matters. Frames run when a test steps them: the manual clock moves first, then the
 * player runs one frame.
 */
#include "tests/support/EngineFixture.h"

#include "engine/core/Application.h"
#include "engine/core/MainLoop.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/core/Time.h"
#include "engine/gui/RecordingGui.h"
#include "engine/player/Player.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Cursor.h"
#include "engine/world/Input.h"
#include "engine/world/RenderSettings.h"
#include "engine/world/Screen.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace testing_support {

LogCapture::LogCapture() {
    // The handler holds a pointer to this object, so the object has to stay at its address until
    // the destructor removes the handler.
    m_handler = engine::Log::AddHandler(
        [this](std::string_view message, std::string_view stackTrace, engine::LogLevel level) {
            std::lock_guard lock(m_mutex);
            // Copies both views, since a string_view does not own its text and the stored line
            // outlives the call.
            m_lines.push_back({std::string(message), std::string(stackTrace), level});
        });
}

LogCapture::~LogCapture() {
    // Done before the members are destroyed; a later log line would otherwise reach a mutex and a
    // vector that are gone.
    engine::Log::RemoveHandler(m_handler);
}

std::vector<LoggedLine> LogCapture::Lines() const {
    // The copy is made under the lock, so a caller can walk the result while logging goes on.
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::Messages() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> messages;
    for (auto& line : m_lines)
        messages.push_back(line.message);
    return messages;
}

std::vector<std::string> LogCapture::MessagesAt(engine::LogLevel level) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> messages;
    for (auto& line : m_lines)
        if (line.level == level)
            messages.push_back(line.message);
    return messages;
}

size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (auto& line : m_lines)
        if (line.message.find(text) != std::string::npos)
            ++count;
    return count;
}

void LogCapture::Clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

TempDir::TempDir() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("quenmark-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and without them its entries could not be
    // listed or removed. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs content
// has to check for it.
std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

void EngineFixture::SetUp() {
    m_dir = std::make_unique<TempDir>();
    dataDir = m_dir->Path() / "data";
    assetsDir = m_dir->Path() / "assets";
    std::filesystem::create_directories(dataDir);
    std::filesystem::create_directories(assetsDir / "Scenes");
    engine::Application::Configure(dataDir, assetsDir);
    engine::Application::ResetQuit();
    // Read here once, so a derived fixture must set useRealClock before this SetUp runs; in the
    // test body it is too late.
    if (!useRealClock)
        engine::Time::SetClock(&clock);
    engine::Time::Reset();
    engine::PlayerPrefs::Open(dataDir / engine::PlayerPrefs::FileName);
    engine::Input::Reset();
    engine::Cursor::Reset();
    engine::RenderSettings::Reset();
    engine::Screen::SetSize(engine::Screen::DefaultWidth, engine::Screen::DefaultHeight);
    engine::gui::RecordingGui::Default().Reset();
}

void EngineFixture::TearDown() {
    engine::SceneManager::Unload();
    engine::MainLoop::Reset();
    // The preferences file lies in the temporary folder, so it is closed before m_dir.reset()
    // deletes that folder.
    engine::PlayerPrefs::Close();
    // The engine was given the address of a fixture member, which dies with the fixture.
    engine::Time::SetClock(nullptr);
    engine::Log::SetDeveloperConsoleEnabled(true);
    engine::Log::SetDeveloperConsoleVisible(true);
    m_dir.reset();
}

void EngineFixture::StepFrame(double ms) {
    clock.AdvanceMs(ms);
    engine::Player::Frame();
}

void EngineFixture::StepFrames(int count, double ms) {
    for (int i = 0; i < count; ++i)
        StepFrame(ms);
}

// Returns false when the frames run out, so the caller has to assert on the result. The condition
// is checked before each frame and once after the last: maxFrames 3 means up to 3 frames and 4
// checks.
bool EngineFixture::StepUntil(const std::function<bool()>& condition, int maxFrames, double ms) {
    for (int i = 0; i < maxFrames; ++i) {
        if (condition())
            return true;
        StepFrame(ms);
    }
    return condition();
}

bool EngineFixture::RunUntil(const std::function<bool()>& condition, double timeoutMs, double ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
        StepFrame(ms);
    }
    // Catches a condition that the last frame fulfilled just as the time ran out.
    return condition();
}

} // namespace testing_support
