/*
 * Lists ModelCatalog's Initialize under the names that ModelSetup in HotUpdate asks for, so the
 * two spellings must agree.
 */
#include "game/playcode/QuenmarkModel/ModelCatalog.h"
#include "runtime/ModuleAbi.h"

static const QuenmarkMethodEntry ModelCatalogMethods[] = {
    {"Initialize", &QuenmarkModel::ModelCatalog::Initialize}};
static const QuenmarkTypeEntry Types[] = {QUENMARK_TYPE("QuenmarkModel.ModelCatalog", ModelCatalogMethods)};
QUENMARK_MODULE("QuenmarkModel", Types)
