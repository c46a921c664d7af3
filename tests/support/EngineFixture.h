#pragma once

#include "engine/core/Clock.h"
#include "engine/core/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct LoggedLine {
    std::string message;
    std::string stackTrace;
    engine::LogLevel level;
};

// Captures every engine log line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LoggedLine> Lines() const;
    std::vector<std::string> Messages() const;
    std::vector<std::string> MessagesAt(engine::LogLevel level) const;
    // How many messages contain the text.
    size_t Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    void Clear();

private:
    int m_handler;
    mutable std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

// A fresh engine for each test: its own data and assets folders, preferences, a manual clock, no
// scene, no waiting coroutines. Frames are stepped by the test.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One frame after advancing the manual clock by `ms`.
    void StepFrame(double ms = 16);
    void StepFrames(int count, double ms = 16);
    // Steps frames of `ms` until the condition holds; fails the test after `maxFrames`.
    bool StepUntil(const std::function<bool()>& condition, int maxFrames = 10000, double ms = 16);
    // Steps frames with the real clock, sleeping `ms` between them, until the condition holds or
    // `timeoutMs` of real time have passed (for work of other threads: network, files).
    bool RunUntil(const std::function<bool()>& condition, double timeoutMs = 10000, double ms = 2);

    std::filesystem::path dataDir;
    std::filesystem::path assetsDir;
    engine::ManualClock clock;
    LogCapture log;
    bool useRealClock = false;

private:
    std::unique_ptr<class TempDir> m_dir;
};

// A new empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);

} // namespace testing_support
