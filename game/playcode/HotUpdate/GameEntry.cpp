/*
 * Logs that the play code runs and shows the same text in the status label of each scene object's
 * UI document. Objects without a document, a root element or that label are passed over.
 */
#include "game/playcode/HotUpdate/GameEntry.h"

#include "engine/core/Log.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Label.h"
#include "engine/ui/UIDocument.h"

namespace HotUpdate {

void GameEntry::Start() {
    engine::Log::Info(RunningText);
    for (auto& object : engine::SceneManager::Objects()) {
        auto document = object->GetComponent<engine::ui::UIDocument>();
        if (!document || !document->RootVisualElement())
            continue;
        if (auto status = document->RootVisualElement()->Q<engine::ui::Label>(StatusLabelName))
            status->SetText(RunningText);
    }
}

} // namespace HotUpdate
