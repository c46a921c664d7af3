/*
 * Starts the model catalogue by name through InvokeStatic, whose exceptions pass on to the caller.
 */
#include "game/playcode/HotUpdate/ModelSetup.h"

#include "game/playcode/HotUpdate/InvokeStatic.h"

namespace HotUpdate {

void ModelSetup::Initialize() {
    InvokeStatic("QuenmarkModel.ModelCatalog, QuenmarkModel", "Initialize");
}

} // namespace HotUpdate
