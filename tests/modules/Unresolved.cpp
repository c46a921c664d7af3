// An assembly that needs a function its host does not have; the loader refuses it.
#include "runtime/ModuleAbi.h"

extern "C" void quenmark_test_missing_function(void);

static const QuenmarkMethodEntry CallsMethods[] = {{"Call", &quenmark_test_missing_function}};
static const QuenmarkTypeEntry Types[] = {QUENMARK_TYPE("Unresolved.Calls", CallsMethods)};
QUENMARK_MODULE("Unresolved", Types)
