/*
 * Returns the compiled-in version text as a new string per call.
 */
#include "ShareLib/SharedConstants.h"

std::string SharedConstants::GetVersion() { return Version; }
