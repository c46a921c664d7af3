/*
 * Names a vector, a map of std::any and the web request's type information in one method body; the
 * two containers stay empty.
 */
#include "Launcher/GenericInstanceKeeper.h"

#include "engine/net/WebRequest.h"
#include "engine/scene/ComponentRegistry.h"

#include <any>
#include <cstdint>
#include <map>
#include <typeinfo>
#include <vector>

QUENMARK_REGISTER_COMPONENT(GenericInstanceKeeper);

void GenericInstanceKeeper::ReferenceGenericTypes() {
    [[maybe_unused]] std::vector<int32_t> numbers;
    [[maybe_unused]] std::map<int32_t, std::any> objects;
    [[maybe_unused]] const std::type_info& networking = typeid(engine::WebRequest);
}
