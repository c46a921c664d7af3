/*
 * Fills the list of kinds and logs its size. Kinds returns a reference to that list, which is
 * empty until Initialize has run.
 */
#include "game/playcode/QuenmarkModel/ModelCatalog.h"

#include "engine/core/Log.h"

namespace QuenmarkModel {

namespace {
std::vector<std::string> s_kinds;
}

void ModelCatalog::Initialize() {
    s_kinds = {"Terrain", "Building", "Unit", "Item"};
    engine::Log::Info("Quenmark model: " + std::to_string(s_kinds.size()) + " kinds of things ready");
}

const std::vector<std::string>& ModelCatalog::Kinds() {
    return s_kinds;
}

} // namespace QuenmarkModel
