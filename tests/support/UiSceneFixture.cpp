/*
 * Puts a UI document on screen the way the engine loads one: it writes the document and a scene
 * naming it into the assets folder, then loads that scene. Document relies on LoadUi having run.
 */
#include "tests/support/UiSceneFixture.h"

#include "engine/scene/SceneManager.h"

namespace testing_support {

std::shared_ptr<engine::ui::VisualElement> UiSceneFixture::LoadUi(const std::string& uxml,
                                                                  const std::string& file) {
    WriteFile(assetsDir / "UI" / file, uxml);
    // The file name goes into the JSON unescaped, so it must not contain quotes or backslashes.
    WriteFile(
        assetsDir / "Scenes" / "UiTest.scene.json",
        R"({"objects": [{"name": "Screen", "components": [{"type": "UIDocument", "fields": {"source": "UI/)" +
            file + R"("}}]}]})");
    EXPECT_TRUE(engine::SceneManager::LoadSceneNow("UiTest"));
    return Document().RootVisualElement();
}

engine::ui::UIDocument& UiSceneFixture::Document() {
    // The written scene has a single object, so index 0 is the one with the document.
    auto document = engine::SceneManager::Objects().at(0)->GetComponent<engine::ui::UIDocument>();
    EXPECT_TRUE(document.IsSet());
    return *document;
}

} // namespace testing_support
