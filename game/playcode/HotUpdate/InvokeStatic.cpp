/*
 * Finds a type and then its method by name at run time and invokes the method, so the caller needs
 * no header of the other assembly. Either lookup failing throws an error that names what is
 * missing.
 */
#include "game/playcode/HotUpdate/InvokeStatic.h"

#include "runtime/Type.h"

#include <stdexcept>
#include <string>

namespace HotUpdate {

void InvokeStatic(const char* typeName, const char* methodName) {
    auto type = runtime::Type::GetType(typeName);
    if (!type)
        throw std::runtime_error(std::string("the play code needs ") + typeName +
                                 ", which is not loaded; its assembly must be loaded before HotUpdate");
    auto method = type->GetMethod(methodName);
    if (!method)
        throw std::runtime_error(std::string("the play code needs ") + typeName + "." + methodName +
                                 ", which its assembly does not have");
    method->Invoke();
}

} // namespace HotUpdate
