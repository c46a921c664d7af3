// The real player in a window on an X server of the test's own, at the window sizes people use:
// the launcher screen and the settings panel as a person sees them. Where every control went is
// read from the window front end's own record of what it drew (the script's `layout`), and a
// screenshot of each is kept beside it.

#include "ShareLib/ServerConfig.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::WriteFile;
using testing_support::XvfbDisplay;

namespace {

struct Box {
    float x = 0, y = 0, width = 0, height = 0;
    float Right() const { return x + width; }
    float Bottom() const { return y + height; }
};

struct DrawnElement {
    std::string name, kind, text;
    Box rect, visible;
};

// One `layout` file: the window's size and every element drawn in that frame.
struct Layout {
    int width = 0, height = 0;
    std::vector<DrawnElement> elements;

    static Layout Read(const std::filesystem::path& file) {
        auto json = nlohmann::json::parse(ReadFile(file));
        auto box = [](const nlohmann::json& rect) {
            return Box{rect["x"], rect["y"], rect["width"], rect["height"]};
        };
        Layout layout{json["window"]["width"], json["window"]["height"], {}};
        for (auto& element : json["elements"])
            layout.elements.push_back({element["name"], element["kind"], element["text"],
                                       box(element["rect"]), box(element["visible"])});
        return layout;
    }

    std::vector<DrawnElement> Named(const std::string& name) const {
        std::vector<DrawnElement> found;
        for (auto& element : elements)
            if (element.name == name)
                found.push_back(element);
        return found;
    }

    DrawnElement One(const std::string& name) const {
        auto found = Named(name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? DrawnElement{} : found[0];
    }

    std::vector<DrawnElement> Buttons() const {
        std::vector<DrawnElement> buttons;
        for (auto& element : elements)
            if (element.kind == "Button")
                buttons.push_back(element);
        return buttons;
    }
};

// Width and height from a PNG file's header.
std::pair<int, int> PngSize(const std::filesystem::path& file) {
    std::string bytes = ReadFile(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    auto number = [&](size_t at) {
        return (uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
               uint8_t(bytes[at + 3]);
    };
    return {int(number(16)), int(number(20))};
}

// Fully drawn inside the window: nothing of it lies outside, nothing is clipped away by the
// document or the scroll region it is in.
void ExpectInside(const DrawnElement& element, const Layout& layout) {
    SCOPED_TRACE(element.name + " \"" + element.text + "\"");
    EXPECT_GT(element.rect.width, 0);
    EXPECT_GT(element.rect.height, 0);
    EXPECT_GE(element.rect.x, 0);
    EXPECT_GE(element.rect.y, 0);
    EXPECT_LE(element.rect.Right(), layout.width);
    EXPECT_LE(element.rect.Bottom(), layout.height);
    EXPECT_EQ(element.visible.width, element.rect.width) << "clipped";
    EXPECT_EQ(element.visible.height, element.rect.height) << "clipped";
}

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& display = XvfbDisplay::Shared();
        ASSERT_FALSE(display.Name().empty()) << display.Error();
        display.Use();
    }

    std::filesystem::path File(const std::string& name) const { return dir.Path() / name; }

    // The game in a window of the given size, playing the script.
    testing_support::ProgramRun Play(const std::string& screen, const std::string& script,
                                     std::vector<std::string> arguments = {}) {
        WriteFile(File("play.script"), script);
        arguments.insert(arguments.end(),
                         {"--window", "--screen", screen, "--data-dir", File("data").string(), "--script",
                          File("play.script").string(), "--max-frames", "3000"});
        return RunProgram("quenmark", arguments, dir.Path(), std::chrono::seconds(60));
    }

    TempDir dir;
};

} // namespace

TEST_F(WindowLayoutTest, EveryButtonOfTheLauncherAndTheSettingsPanelIsDrawnInsideTheWindow) {
    const char* const launcherButtons[] = {"update-button", "enter-button", "settings-button", "quit-button"};
    const char* const panelButtons[] = {
        "add-server-button", "save-servers-button", "reset-servers-button", "test-resource-button",
        "test-game-button",  "clear-cache-button",  "upload-log-button",    "close-settings-button"};
    for (std::string screen : {"640x480", "1280x720", "1920x1080"}) {
        SCOPED_TRACE(screen);
        auto shot = [&](const std::string& name) { return File(name + "-" + screen).string(); };
        auto run = Play(screen, "wait-enabled update-button 10\n"
                                "frames 3\n"
                                "screenshot " +
                                    shot("launcher") +
                                    ".png\n"
                                    "layout " +
                                    shot("launcher") +
                                    ".json\n"
                                    "click settings-button\n"
                                    "wait-text version-label Version\n"
                                    "frames 3\n"
                                    "screenshot " +
                                    shot("settings") +
                                    ".png\n"
                                    "layout " +
                                    shot("settings") +
                                    ".json\n"
                                    "quit 0\n");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("[Log] AOT metadata of QuenmarkLauncher loaded: OK"), std::string::npos)
            << "the window's log on the terminal too:\n"
            << run.err;

        int width = std::stoi(screen), height = std::stoi(screen.substr(screen.find('x') + 1));
        for (const char* name : {"launcher", "settings"})
            EXPECT_EQ(PngSize(shot(name) + ".png"), std::make_pair(width, height)) << name;

        auto launcher = Layout::Read(shot("launcher") + ".json");
        EXPECT_EQ(launcher.width, width);
        EXPECT_EQ(launcher.height, height);
        for (const char* name : launcherButtons)
            ExpectInside(launcher.One(name), launcher);
        EXPECT_TRUE(launcher.Named("server-settings-panel").empty()) << "closed";

        auto settings = Layout::Read(shot("settings") + ".json");
        for (const char* name : panelButtons)
            EXPECT_EQ(settings.Named(name).size(), 1u) << name;
        EXPECT_EQ(settings.Named("use-server-button").size(), 4u) << "a row for each built-in server";
        EXPECT_EQ(settings.Named("delete-server-button").size(), 4u);
        for (auto& button : settings.Buttons())
            ExpectInside(button, settings);

        // The rows are columns under their headings, each field as wide as what it holds.
        auto list = settings.One("server-list");
        for (auto& row : settings.Named("server-row"))
            EXPECT_LE(row.rect.Right(), list.rect.Right())
                << "a row fits the list without scrolling sideways";
        for (std::string column : {"scheme", "host", "port", "priority"}) {
            auto heading = settings.One(column + "-heading");
            for (auto& field : settings.Named(column + "-field"))
                EXPECT_EQ(field.rect.x, heading.rect.x) << column;
        }
        for (std::string column : {"preferred", "forced", "game-server"}) {
            auto heading = settings.One(column + "-heading");
            for (auto& toggle : settings.Named(column + "-toggle"))
                EXPECT_EQ(toggle.rect.x, heading.rect.x) << column;
        }
        float host = settings.Named("host-field")[0].rect.width;
        EXPECT_GE(host, 2 * settings.Named("port-field")[0].rect.width);
        EXPECT_GE(host, 2 * settings.Named("priority-field")[0].rect.width);
        if (width >= 1280) {
            EXPECT_GE(host, 7 * 25) << "room for a host name of 25 characters";
        }
    }
}

TEST_F(WindowLayoutTest, APanelKeepsItsWidthWhileItsTextsGrow) {
    // One resource server that refuses connections: the server test fills the panel's log, and the
    // update ends with a failure text longer than the first status text.
    std::string servers = R"({"servers":[{"scheme":"http://","host":"127.0.0.1","port":)" +
                          std::to_string(TestHttpServer::RefusedPort()) +
                          R"(,"isPreferred":false,"isForced":false,"isGameServer":false,"priority":100,)"
                          R"("isDefaultCandidate":true}]})";
    auto run = Play("1280x720",
                    "wait-enabled update-button 10\n"
                    "click settings-button\n"
                    "wait-text version-label Version\n"
                    "frames 3\n"
                    "layout " +
                        File("before.json").string() +
                        "\n"
                        "click test-resource-button\n"
                        "wait-enabled test-resource-button 20\n"
                        "frames 3\n"
                        "layout " +
                        File("tested.json").string() +
                        "\n"
                        "click update-button\n"
                        "wait-enabled update-button 30\n"
                        "frames 3\n"
                        "screenshot " +
                        File("updated.png").string() +
                        "\n"
                        "layout " +
                        File("updated.json").string() +
                        "\n"
                        "quit 0\n",
                    {"--pref", std::string(ServerConfig::ServerListKey) + "=" + servers});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    auto before = Layout::Read(File("before.json")), tested = Layout::Read(File("tested.json")),
         updated = Layout::Read(File("updated.json"));
    EXPECT_GT(tested.One("settings-log-label").text.size(), before.One("settings-log-label").text.size());
    EXPECT_GT(updated.One("status-label").text.size(), before.One("status-label").text.size())
        << updated.One("status-label").text;
    for (const char* panel : {"launcher-screen", "server-settings-panel"}) {
        SCOPED_TRACE(panel);
        auto first = before.One(panel).rect;
        for (auto* later : {&tested, &updated}) {
            EXPECT_EQ(later->One(panel).rect.width, first.width);
            EXPECT_EQ(later->One(panel).rect.x, first.x);
        }
    }
    for (auto* layout : {&before, &tested, &updated}) {
        for (const char* label : {"status-label", "settings-log-label", "selection-label"}) {
            auto text = layout->One(label).rect;
            auto panel = layout->One(label == std::string("status-label") ? "launcher-screen"
                                                                          : "server-settings-panel");
            EXPECT_LE(text.Right(), panel.rect.Right()) << label << " wraps inside its panel";
        }
        for (auto& button : layout->Buttons())
            ExpectInside(button, *layout);
    }
}
