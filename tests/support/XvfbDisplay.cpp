#include "tests/support/XvfbDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {
constexpr int DisplayFd = 3; // where Xvfb writes the display number it took
constexpr int StartTimeoutMs = 10000;
} // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string fd = std::to_string(DisplayFd);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], DisplayFd);
    int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        m_pid = 0;
        m_error =
            std::string("cannot start Xvfb (scripts/install-deps installs it): ") + std::strerror(spawned);
        close(pipeFds[0]);
        return;
    }

    // Xvfb writes the number and a line end once it accepts clients.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[16];
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
        m_error = "Xvfb did not report a display within " + std::to_string(StartTimeoutMs) + " ms";
        return;
    }
    number.pop_back();
    m_name = ":" + number;
}

const XvfbDisplay& XvfbDisplay::Shared() {
    static XvfbDisplay display;
    return display;
}

XvfbDisplay::~XvfbDisplay() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa's GL driver keeps allocations to the end of the process and is unloaded when a window
// closes, after which the leak checker cannot name it. Kept loaded, its allocations are matched by
// the suppressions below; the player started by a test checks no leaks while it has a window.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libdbus-1.so\n";
}
#endif

void XvfbDisplay::Use() const {
#if defined(__SANITIZE_ADDRESS__)
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           ((options && *options ? std::string(options) + ":" : "") + "detect_leaks=0").c_str(), 1);
#endif
    setenv("DISPLAY", m_name.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    // Mesa's software rasteriser on one thread: the tests share the machine's cores.
    setenv("LP_NUM_THREADS", "0", 1);
}

} // namespace testing_support
