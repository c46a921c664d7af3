#pragma once

#include "engine/scene/Component.h"

// Makes the build keep generic instances that only the play code uses.
class GenericInstanceKeeper : public engine::Component {
public:
    void ReferenceGenericTypes();
};
