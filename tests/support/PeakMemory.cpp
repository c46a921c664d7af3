/*
 * Finds the kernel's peak figure for this process in the text of /proc/self/status and converts it
 * to bytes.
 */
#include "tests/support/PeakMemory.h"

#include <fstream>
#include <string>

namespace testing_support {

int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // For "VmHWM: 5120 kB", stoll skips the blanks, stops at the unit and gives 5120, thus 5242880
    // bytes.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

} // namespace testing_support
