#pragma once

namespace HotUpdate {

// Invokes a static method of another loaded assembly by the runtime's global type lookup; throws
// when the type or the method is not there.
void InvokeStatic(const char* typeName, const char* methodName);

} // namespace HotUpdate
