#pragma once

#include <chrono>

namespace testing_support {

// Runs the current test again, alone, in a new process of the test executable. For tests that load
// code modules: a loaded module stays for the life of its process and the runtime's global type
// lookup sees every one, so such a test is only honest in a process that has loaded nothing yet.
class FreshProcess {
public:
    // In the test process: runs the current test in a child process, reports the child's failures
    // as this test's and returns true; the test then returns at once. In that child: returns false,
    // and the test goes on.
    static bool RunCurrentTestInChild(std::chrono::seconds timeout = std::chrono::seconds(120));
};

} // namespace testing_support

// The first statement of a test that must run in a process of its own.
#define QUENMARK_RUN_IN_FRESH_PROCESS()                                                                      \
    do {                                                                                                     \
        if (::testing_support::FreshProcess::RunCurrentTestInChild())                                        \
            return;                                                                                          \
    } while (false)
