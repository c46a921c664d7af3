#pragma once

#include "engine/scene/Component.h"

#include <string>
#include <vector>

// Names the ahead-of-time assemblies whose code the play code may call; nothing reads the list at
// run time, it documents and pins the set the build keeps.
class AotReferenceCatalog : public engine::Component {
public:
    static const std::vector<std::string> AotAssemblyNames;

    static void KeepReferences();
};
