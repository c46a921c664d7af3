#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

// An X server of a test's own: Xvfb on a display number that it picks itself among the free ones,
// stopped when the object goes. Tests that open windows (in process, or by starting the player)
// call Use() so that DISPLAY names it.
class XvfbDisplay {
public:
    // Starts Xvfb with one screen of width x height at 24 bits. When it cannot start, Name() is
    // empty and Error() says why.
    explicit XvfbDisplay(int width = 1920, int height = 1080);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // One display for the whole test program, started at its first use and stopped at exit.
    static const XvfbDisplay& Shared();

    const std::string& Name() const { return m_name; } // ":N"
    const std::string& Error() const { return m_error; }
    // Sets DISPLAY for this process and the programs it starts from now on.
    void Use() const;

private:
    pid_t m_pid = 0;
    std::string m_name;
    std::string m_error;
};

} // namespace testing_support
