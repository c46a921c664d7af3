#pragma once

namespace resources {

enum class OperationStatus { None, Processing, Succeed, Failed };

// "None", "Processing", "Succeed" or "Failed"; the launcher shows it while it waits.
const char* OperationStatusName(OperationStatus status);

} // namespace resources
