#pragma once

#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerConfig.h"
#include "tests/support/EngineFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace engine::ui {
class Button;
class TextField;
class Toggle;
} // namespace engine::ui

// The game's settings panel document and row template in a scene of their own, with the server list
// stored beforehand. Opening it runs the frames in which the panel starts and builds.
class SettingsPanelFixture : public testing_support::EngineFixture {
public:
    static std::shared_ptr<ServerEntry> Entry(const std::string& host, uint16_t port, bool game,
                                              int32_t priority = 0, bool preferred = false,
                                              bool forced = false);
    // "Resource server: <resource>  |  Game server: <game>"
    static std::string Selection(const std::string& resource, const std::string& game);
    // The stored list, and the stored form of a list.
    static std::string StoredList();
    static std::string StoredForm(const ServerEntryList& servers);

protected:
    void SetUp() override;

    // Stores the list and the two choices, then opens the panel on them.
    void OpenWith(const ServerEntryList& servers, int32_t resourceChoice = -1, int32_t gameChoice = -1);
    void OpenPanel();

    // The rows as shown.
    size_t RowCount() const;
    std::shared_ptr<engine::ui::VisualElement> Row(size_t row) const;
    std::shared_ptr<engine::ui::TextField> Field(size_t row, const char* name) const;
    std::shared_ptr<engine::ui::Toggle> RowToggle(size_t row, const char* name) const;
    std::shared_ptr<engine::ui::Button> RowButton(size_t row, const char* name) const;
    // Which rows carry the highlight, by position.
    std::vector<size_t> HighlightedRows() const;
    // A user's edit of a row's field.
    void Type(size_t row, const char* field, const std::string& text) const;

    std::shared_ptr<engine::ui::Button> PanelButton(const char* name) const;
    void Click(const char* buttonName) const;
    // The eight buttons and the list area, each as enabled (true) or not.
    std::vector<bool> ButtonStates() const;

    std::string LogText() const;
    std::string SelectionText() const;
    std::string StatusText() const;
    std::shared_ptr<ServerSettingsPanel> panel;
};
