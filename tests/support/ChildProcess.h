#pragma once

#include <functional>
#include <string>

namespace testing_support {

// Runs code in a forked copy of the test process and gives back the text it returned, so a test
// can watch what happens under other rights or to a process that dies.
class ChildProcess {
public:
    // With `unprivileged`, a child running as root first becomes the user nobody, so that file
    // permissions apply to it as they do to a player. An error the body throws comes back as
    // "error: <message>".
    static std::string Run(const std::function<std::string()>& body, bool unprivileged = false);
};

} // namespace testing_support
