#pragma once

#include <cstdint>

namespace testing_support {

// The largest this process's resident memory has been so far, in bytes (VmHWM); 0 when unknown.
int64_t PeakResidentBytes();

} // namespace testing_support
