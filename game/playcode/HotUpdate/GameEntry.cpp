#include "game/playcode/HotUpdate/GameEntry.h"

#include "engine/core/Log.h"
#include "runtime/Type.h"

namespace HotUpdate {

void GameEntry::Start() {
    engine::Log::Info("Quenmark play code is running");
    if (auto host = runtime::Type::GetType(HostHookTypeName))
        if (auto hook = host->GetMethod(HostHookMethodName))
            hook->Invoke();
}

} // namespace HotUpdate
