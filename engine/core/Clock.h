#pragma once

#include <chrono>

namespace engine {

// The source of time for the player. The real clock follows the machine; tests drive a manual one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double NowSeconds() const = 0;
};

class RealClock final : public Clock {
public:
    RealClock() : m_start(std::chrono::steady_clock::now()) {}
    double NowSeconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

class ManualClock final : public Clock {
public:
    double NowSeconds() const override { return m_seconds; }
    void AdvanceMs(double ms) { m_seconds += ms / 1000.0; }
    void SetSeconds(double seconds) { m_seconds = seconds; }

private:
    double m_seconds = 0;
};

} // namespace engine
