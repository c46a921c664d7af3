/*
 * Passes a failed task's unobserved error on to the log.
 */
#include "engine/core/Task.h"

#include "engine/core/Log.h"

namespace engine::detail {

void ReportUnhandledTaskError(std::exception_ptr error) { Log::Unhandled(error); }

} // namespace engine::detail
