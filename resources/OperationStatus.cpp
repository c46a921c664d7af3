/*
 * Gives each operation status a fixed name; a value outside the enumeration yields "Unknown", so
 * the result is never null.
 */
#include "resources/OperationStatus.h"

namespace resources {

const char* OperationStatusName(OperationStatus status) {
    switch (status) {
    case OperationStatus::None:
        return "None";
    case OperationStatus::Processing:
        return "Processing";
    case OperationStatus::Succeed:
        return "Succeed";
    case OperationStatus::Failed:
        return "Failed";
    }
    return "Unknown";
}

} // namespace resources
