// The launcher screen as the engine brings it up: binding, preparation, the per-frame status, and
// the quit and settings buttons.

#include "Launcher/AotMetadataLoader.h"
#include "Launcher/GameLauncher.h"
#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerConfig.h"
#include "engine/core/Application.h"
#include "engine/core/MainLoop.h"
#include "engine/core/PlayerPrefs.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ProgressBar.h"
#include "engine/ui/UIDocument.h"
#include "resources/AsyncOperation.h"
#include "runtime/MetadataImage.h"
#include "runtime/RuntimeApi.h"
#include "tests/support/EngineFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

using engine::LogLevel;
using engine::SceneManager;
using engine::ui::Button;
using engine::ui::DisplayStyle;
using resources::OperationStatus;
using testing_support::WriteFile;

namespace {

// These are compared with whole log lines, so they hold the prefix the engine puts before an error
// that escaped a component as well as the launcher's own text.
const std::string NoEnterButton = "Unhandled error: The launcher screen has no enter button.";
const std::string NoUpdateButton = "Unhandled error: The launcher screen has no update button.";
const std::string NoQuitButton = "Unhandled error: The launcher screen has no quit button.";
const std::string NoStatusLabel = "Unhandled error: The launcher screen has no status label.";

// An operation whose status the test sets.
class FakeOperation : public resources::AsyncOperation {
public:
    // Makes the base class's status change callable from a test. Before this call the operation
    // reports None.
    void Begin() { SetStatus(OperationStatus::Processing); }
    // An error text goes along with a failure only; any other final status completes with an empty
    // one.
    void Finish(OperationStatus status) {
        Complete(status, status == OperationStatus::Failed ? "it broke" : "");
    }
};

// A server on this machine that takes connections and never answers, so that a flow started by a
// click stays at its first request for as long as the test looks.
class SilentServer {
public:
    // Listens without ever accepting. The kernel completes connections from the backlog by itself,
    // so a client connects, sends its request and then waits for an answer that does not come.
    SilentServer() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        // Value initialisation leaves the port at 0, which asks the system for a free one.
        // getsockname below reads back which port it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls depend on each other, and the chain stops at the first that fails. ADD_FAILURE
        // marks the test as failed but does not leave the constructor.
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_socket, 64) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on the loopback address";
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(m_socket); }
    uint16_t Port() const { return m_port; }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

// The screen's document with every element but those of the given names.
std::string ScreenUxml(const std::vector<std::string>& without = {}) {
    // One element per line, so that an element can be left out by dropping its line. The names
    // come from the launcher's constants and therefore match its lookups.
    std::vector<std::string> lines = {
        std::string("<Label name=\"") + GameLauncher::StatusLabelName + "\" text=\"Written by the layout\"/>",
        std::string("<ProgressBar name=\"") + GameLauncher::ProgressBarName + "\" value=\"0\"/>",
        std::string("<Button name=\"") + GameLauncher::UpdateButtonName + "\" text=\"Update\"/>",
        std::string("<Button name=\"") + GameLauncher::EnterButtonName + "\" text=\"Enter\"/>",
        std::string("<Button name=\"") + GameLauncher::SettingsButtonName + "\" text=\"Settings\"/>",
        std::string("<Button name=\"") + GameLauncher::QuitButtonName + "\" text=\"Quit\"/>",
    };
    std::string uxml = "<UXML>\n<VisualElement name=\"screen\">\n";
    for (auto& line : lines) {
        bool left = false;
        // The search includes the attribute name and both quotes, so a name that is merely part of
        // another does not remove the wrong element. A name that no element carries removes
        // nothing.
        for (auto& name : without)
            left = left || line.find("name=\"" + name + "\"") != std::string::npos;
        if (!left)
            uxml += "    " + line + "\n";
    }
    return uxml + "</VisualElement>\n</UXML>\n";
}

// Builds scenes from a launcher object and settings objects, opens them and then reports as short
// texts what the launcher found and which buttons react. Tests normally create the objects first,
// change them if needed, and call Open last, since binding happens inside it.
class LauncherScreenTest : public testing_support::EngineFixture {
protected:
    // The base class goes first because the assets folder is used below. Loaded metadata belongs
    // to the whole process, so it is unloaded in case an earlier test left some.
    void SetUp() override {
        EngineFixture::SetUp();
        runtime::RuntimeApi::UnloadAllMetadata();
        // The panel starts hidden; that is how a later display of Flex proves that it was opened.
        WriteFile(assetsDir / "UI" / "Settings.uxml", std::string("<UXML><VisualElement name=\"") +
                                                          ServerSettingsPanel::PanelElementName +
                                                          "\" display=\"none\"/></UXML>");
        // An update started by a click probes only the silent server.
        auto servers = std::make_shared<ServerEntryList>();
        // One entry for each value of the game flag, so both kinds of server lead to the silent
        // one.
        for (bool game : {false, true})
            servers->push_back(std::make_shared<ServerEntry>(
                ServerEntry{"http://", "127.0.0.1", silent.Port(), false, false, game, 0, true}));
        // Saved and not just set, because the launcher's preparation reads the stored list again
        // in the first frame.
        ServerConfig::SaveServers(servers);
    }
    // The server list is shared by the whole process, so it is dropped here to keep it from
    // reaching the next test.
    void TearDown() override {
        EngineFixture::TearDown();
        ServerConfig::SetServers(nullptr);
    }

    // An object with a UI document of the given text (none when `uxml` is null) and a launcher.
    std::shared_ptr<engine::GameObject> ScreenObject(const char* uxml,
                                                     const std::string& file = "Screen.uxml") {
        auto object = std::make_shared<engine::GameObject>("Launcher");
        if (uxml) {
            WriteFile(assetsDir / "UI" / file, uxml);
            // The launcher finds its screen through the document on its own object, so both
            // components go on the same one.
            object->AddComponent<engine::ui::UIDocument>()->SetSource("UI/" + file);
        }
        // The field follows the latest call. A test that builds several screens in turn therefore
        // looks at the newest.
        launcher = object->AddComponent<GameLauncher>();
        return object;
    }

    // An object with the settings panel's document and the panel.
    std::shared_ptr<engine::GameObject> SettingsObject(const std::string& name = "Settings") {
        auto object = std::make_shared<engine::GameObject>(name);
        object->AddComponent<engine::ui::UIDocument>()->SetSource("UI/Settings.uxml");
        object->AddComponent<ServerSettingsPanel>();
        return object;
    }

    // Gives the component itself, for comparison with what the launcher's panel reference points
    // to.
    static std::shared_ptr<ServerSettingsPanel> PanelOf(const std::shared_ptr<engine::GameObject>& object) {
        return object->GetComponent<ServerSettingsPanel>().Get();
    }
    // Asks the element in the document and not the panel's code. The document must have been
    // loaded, so this is called after Open.
    static DisplayStyle PanelDisplay(const std::shared_ptr<engine::GameObject>& object) {
        auto root = object->GetComponent<engine::ui::UIDocument>()->RootVisualElement();
        return root->Q(ServerSettingsPanel::PanelElementName)->Display();
    }

    // Brings the scene up as the engine does: documents wake, the launcher binds its screen, and
    // the first frame starts the components before a user can click anything.
    void Open(std::vector<std::shared_ptr<engine::GameObject>> objects) {
        // The order of the list matters: when the launcher has to look for a panel, it takes the
        // first active one of the scene.
        SceneManager::SetActiveScene({"LauncherTest", std::move(objects)});
        StepFrame();
    }

    // Null both without a document and with a document that has no root element; Bound then clicks
    // nothing.
    std::shared_ptr<engine::ui::VisualElement> DocumentRoot() const {
        auto document = launcher->GetComponent<engine::ui::UIDocument>();
        return document ? document->RootVisualElement() : nullptr;
    }

    // What the binding filled in, by field.
    std::string Queried() const {
        std::string done;
        // Adds a name, separated by a space, for a field that is set. The order of the text is the
        // order of the calls below and says nothing about the order of the lookups.
        auto note = [&](bool set, const char* what) {
            if (set)
                done += std::string(done.empty() ? "" : " ") + what;
        };
        note(launcher->root != nullptr, "root");
        note(launcher->updateButton != nullptr, "update");
        note(launcher->quitButton != nullptr, "quit");
        note(launcher->enterButton != nullptr, "enter");
        note(launcher->settingsButton != nullptr, "settings");
        note(launcher->settingsPanel.IsSet(), "panel");
        note(launcher->statusLabel != nullptr, "status");
        note(launcher->progressBar != nullptr, "progress");
        return done;
    }

    // Clicks each button of the document as a user would and says which ones did something.
    std::string Bound(const std::shared_ptr<engine::GameObject>& settings) {
        // Judges by effect: the panel shows, the quit flag is set, or the clicked button has
        // disabled itself. Settings is clicked before enter because a press of enter disables the
        // settings button. The caller must clear the quit flag beforehand, or an earlier quit
        // would count as this one.
        std::string done;
        auto root = DocumentRoot();
        if (!root)
            return done;
        // Looks in the document and not in the launcher's fields, so a button that the launcher
        // never reached is clicked as well and shows that nothing is attached to it.
        auto button = [&](const char* name) { return root->Q<Button>(name); };
        auto note = [&](const char* what) { done += std::string(done.empty() ? "" : " ") + what; };
        if (auto settingsButton = button(GameLauncher::SettingsButtonName)) {
            settingsButton->Click();
            if (PanelDisplay(settings) == DisplayStyle::Flex)
                note("settings");
        }
        if (auto quit = button(GameLauncher::QuitButtonName)) {
            quit->Click();
            if (engine::Application::IsQuitRequested())
                note("quit");
        }
        if (auto update = button(GameLauncher::UpdateButtonName)) {
            update->Click();
            if (!update->EnabledSelf())
                note("update");
        }
        if (auto enter = button(GameLauncher::EnterButtonName)) {
            // Set before the click, since the press sends the first request at once. That request
            // gets no answer, so the button is still disabled when it is checked.
            launcher->codeBaseUrl = "http://127.0.0.1:" + std::to_string(silent.Port());
            enter->Click();
            if (!enter->EnabledSelf())
                note("enter");
        }
        return done;
    }

    // Errors thrown out of a component's methods are caught by the engine and logged at this
    // level, apart from the launcher's own Error lines.
    std::vector<std::string> Unhandled() const { return log.MessagesAt(LogLevel::Exception); }

    // A member of the fixture, so it is listening before SetUp puts its port into the server list
    // and stays until the test is over.
    SilentServer silent;
    std::shared_ptr<GameLauncher> launcher;
};

} // namespace

// Binding -----------------------------------------------------------------------------------------

TEST_F(LauncherScreenTest, BindingStopsAtTheFirstMissingRequiredPieceWithTheStepsBeforeItDone) {
    // `queried` is the expected text from Queried and `bound` the one from Bound, so both must
    // list the names in the order those helpers use.
    struct Case {
        const char* what;
        std::string without;
        std::string queried;
        std::string bound;
        std::vector<std::string> errors;
    };
    // The table shows two stages. Lookups stop at a missing enter button, so neither the later
    // fields nor any handler is set. A missing update or quit button is noticed only when its
    // handler is attached: all lookups are done, and settings and enter already work. Without
    // update, quit stays unbound too, which puts quit last: settings, enter, update, quit. A
    // missing settings button is no error.
    const std::vector<Case> cases = {
        {"a complete screen",
         "",
         "root update quit enter settings panel status progress",
         "settings quit update enter",
         {}},
        {"no enter button", GameLauncher::EnterButtonName, "root update quit", "", {NoEnterButton}},
        {"no update button",
         GameLauncher::UpdateButtonName,
         "root quit enter settings panel status progress",
         "settings enter",
         {NoUpdateButton}},
        {"no quit button",
         GameLauncher::QuitButtonName,
         "root update enter settings panel status progress",
         "settings update enter",
         {NoQuitButton}},
        {"no settings button",
         GameLauncher::SettingsButtonName,
         "root update quit enter panel status progress",
         "quit update enter",
         {}},
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.what);
        // SetUp runs once for the whole table, so the log and the quit flag of the case before
        // have to be cleared by hand.
        log.Clear();
        engine::Application::ResetQuit();
        std::string uxml = ScreenUxml({test.without});
        auto settings = SettingsObject();
        Open({ScreenObject(uxml.c_str()), settings});
        // Errors and fields are compared before Bound runs, because its clicks start flows that
        // change the screen.
        EXPECT_EQ(Unhandled(), test.errors);
        EXPECT_EQ(Queried(), test.queried);
        EXPECT_EQ(Bound(settings), test.bound);
        // Drop the flows the clicks started before this screen goes.
        engine::MainLoop::Reset();
        SceneManager::Unload();
    }
}

TEST_F(LauncherScreenTest, WithoutStatusLabelAndProgressBarTheScreenStillBindsFully) {
    std::string uxml = ScreenUxml({GameLauncher::StatusLabelName, GameLauncher::ProgressBarName});
    auto settings = SettingsObject();
    Open({ScreenObject(uxml.c_str()), settings});
    // The text after << is evaluated only when the check fails, so taking the first element does
    // no harm when the list is empty.
    EXPECT_TRUE(Unhandled().empty()) << Unhandled()[0];
    EXPECT_EQ(Queried(), "root update quit enter settings panel");
}

TEST_F(LauncherScreenTest, WithoutUiDocumentNothingIsBound) {
    auto settings = SettingsObject();
    Open({ScreenObject(nullptr), settings});
    // Stops the test here if the list has another size, because the next line takes its first
    // element.
    ASSERT_EQ(Unhandled().size(), 1u);
    EXPECT_NE(Unhandled()[0].find("'Launcher' has no UI document"), std::string::npos) << Unhandled()[0];
    // The scene does hold a settings panel, so its absence from the result shows that not even the
    // panel lookup was reached.
    EXPECT_EQ(Queried(), "");
}

TEST_F(LauncherScreenTest, ADocumentWithoutRootElementIsAnInvalidArgumentAndNothingIsBound) {
    auto settings = SettingsObject();
    auto object = ScreenObject(nullptr);
    // No such file is written in this test, so the document component exists but has no root
    // element. That is a different failure from having no document at all.
    object->AddComponent<engine::ui::UIDocument>()->SetSource("UI/NotThere.uxml");
    Open({object, settings});
    ASSERT_EQ(Unhandled().size(), 1u);
    EXPECT_NE(Unhandled()[0].find("no root element"), std::string::npos) << Unhandled()[0];
    EXPECT_EQ(Queried(), "");
    // The engine caught and logged the exception when it brought the scene up; the direct call
    // lets the test see its type. The second attempt must leave the fields empty as well.
    EXPECT_THROW(launcher->BindUi(), std::invalid_argument);
    EXPECT_EQ(Queried(), "");
}

TEST_F(LauncherScreenTest, BindingChangesNoEnabledStateAndNoText) {
    // Two buttons start disabled and the label has its own text, so a binding that reset either
    // would be noticed. The names are written out, so a change of the launcher's name constants
    // fails this test.
    const char* uxml = R"(<UXML>
    <Label name="status-label" text="From the layout"/>
    <Button name="update-button" text="Update" enabled="false"/>
    <Button name="enter-button" text="Enter" enabled="false"/>
    <Button name="settings-button" text="Settings"/>
    <Button name="quit-button" text="Quit"/>
</UXML>)";
    // There is no settings object in this scene; binding accepts a screen without a panel.
    Open({ScreenObject(uxml)});
    EXPECT_TRUE(Unhandled().empty());
    EXPECT_FALSE(launcher->updateButton->EnabledSelf());
    EXPECT_FALSE(launcher->enterButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_TRUE(launcher->quitButton->EnabledSelf());
    EXPECT_EQ(launcher->statusLabel->Text(), "From the layout");
}

// The settings panel -------------------------------------------------------------------------------

TEST_F(LauncherScreenTest, APanelSetByTheSceneIsKeptAndOpenedBySettings) {
    auto first = SettingsObject("FirstSettings");
    auto chosen = SettingsObject("ChosenSettings");
    std::string uxml = ScreenUxml();
    auto screen = ScreenObject(uxml.c_str());
    // Has to happen before Open, as the binding inside it looks for a panel only when none is set.
    launcher->settingsPanel = PanelOf(chosen);
    // The other panel comes earlier in the scene and is the one a lookup would have found, so the
    // comparison below tells the two apart.
    Open({screen, first, chosen});
    EXPECT_EQ(launcher->settingsPanel.Get(), PanelOf(chosen)) << "no lookup was made";

    launcher->settingsButton->Click();
    EXPECT_EQ(PanelDisplay(chosen), DisplayStyle::Flex);
    EXPECT_EQ(PanelDisplay(first), DisplayStyle::None);
    // A panel is built when it is first opened, which makes this flag a second sign of which one
    // the click reached.
    EXPECT_TRUE(PanelOf(chosen)->isBuilt);
    EXPECT_FALSE(PanelOf(first)->isBuilt) << "the other panel has not been built yet";
}

TEST_F(LauncherScreenTest, ADestroyedPanelIsReplacedByTheFirstActiveOneOfTheScene) {
    auto inactive = SettingsObject("InactiveSettings");
    // This object stands first among the panels of the scene, so the result also shows that the
    // lookup passes over inactive ones.
    inactive->SetActive(false);
    auto destroyed = SettingsObject("OldSettings");
    auto active = SettingsObject("Settings");
    std::string uxml = ScreenUxml();
    auto screen = ScreenObject(uxml.c_str());
    launcher->settingsPanel = PanelOf(destroyed);
    // The reference was set while the panel was alive. Destroying its object must make it count as
    // unset even though this test still holds the object.
    destroyed->Destroy();
    Open({screen, inactive, active});
    EXPECT_EQ(launcher->settingsPanel.Get(), PanelOf(active));
}

TEST_F(LauncherScreenTest, SettingsWithoutAnyPanelDoesNothing) {
    auto inactive = SettingsObject();
    inactive->SetActive(false);
    std::string uxml = ScreenUxml();
    Open({ScreenObject(uxml.c_str()), inactive});
    ASSERT_FALSE(launcher->settingsPanel.IsSet()) << "an inactive panel is not found";
    log.Clear();

    // Tried through the button and by a direct call, so the missing panel is handled in
    // OpenSettings itself and not just in the click.
    launcher->settingsButton->Click();
    launcher->OpenSettings();
    // Not even a warning is expected; the log was cleared after the scene came up.
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_FALSE(PanelOf(inactive)->isBuilt);
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_TRUE(launcher->updateButton->EnabledSelf());
    EXPECT_EQ(launcher->statusLabel->Text(), "Written by the layout");
}

// Quit -----------------------------------------------------------------------------------------------

TEST_F(LauncherScreenTest, QuitAsksTheEngineToQuitWithCodeZero) {
    std::string uxml = ScreenUxml();
    Open({ScreenObject(uxml.c_str())});
    // The flag is process-wide, so it has to be clear before the click for the check after it to
    // mean anything.
    ASSERT_FALSE(engine::Application::IsQuitRequested());
    launcher->quitButton->Click();
    EXPECT_TRUE(engine::Application::IsQuitRequested());
    EXPECT_EQ(engine::Application::ExitCode(), 0);
    EXPECT_TRUE(Unhandled().empty());
}

// Status at every frame ----------------------------------------------------------------------------

TEST_F(LauncherScreenTest, TheStatusFollowsTheCurrentOperationAtEveryFrameAndIsLeftAloneWithoutOne) {
    std::string uxml = ScreenUxml();
    Open({ScreenObject(uxml.c_str())});
    auto& status = *launcher->statusLabel;

    StepFrames(3);
    EXPECT_EQ(status.Text(), "Written by the layout");
    // Without an operation the launcher must not write the label, so a text set by a step survives
    // any number of frames.
    status.SetText("Written by a step");
    StepFrames(2);
    EXPECT_EQ(status.Text(), "Written by a step");

    auto operation = std::make_shared<FakeOperation>();
    // A fresh operation already counts: it has not begun, yet its status is shown as None.
    launcher->currentOperation = operation;
    StepFrame();
    EXPECT_EQ(status.Text(), "None");
    operation->Begin();
    // While an operation is set, a text written by hand lasts until the next frame only.
    status.SetText("Overwritten at the next frame");
    StepFrame();
    EXPECT_EQ(status.Text(), "Processing");
    // The label shows the name of the status; the operation's error text does not appear on it.
    operation->Finish(OperationStatus::Failed);
    StepFrame();
    EXPECT_EQ(status.Text(), "Failed");

    // Clearing the operation hands the label back to the steps. If it stayed set, the next frame
    // would replace their message with "Failed".
    launcher->currentOperation = nullptr;
    status.SetText("Step failed, press Update");
    StepFrames(3);
    EXPECT_EQ(status.Text(), "Step failed, press Update");
    EXPECT_TRUE(Unhandled().empty());
}

TEST_F(LauncherScreenTest, WithoutStatusLabelEachFrameWithAnOperationReportsAnError) {
    std::string uxml = ScreenUxml({GameLauncher::StatusLabelName});
    Open({ScreenObject(uxml.c_str())});
    StepFrames(2);
    EXPECT_TRUE(Unhandled().empty()) << "no operation, no status to show";

    // Being set is enough, the operation need not have begun. Three frames then give three equal
    // errors, as the failed write is tried again at each one.
    launcher->currentOperation = std::make_shared<FakeOperation>();
    StepFrames(3);
    EXPECT_EQ(Unhandled(), std::vector<std::string>(3, NoStatusLabel));

    launcher->currentOperation = nullptr;
    // The count stays at 3, so the reports stop together with the operation.
    StepFrames(2);
    EXPECT_EQ(Unhandled().size(), 3u);
}

// Preparation -------------------------------------------------------------------------------------

namespace {

// Builds the JSON text in the form the server list is stored in, with a single entry, so that a
// test can put it into the preferences directly.
std::string StoredList(const std::string& host) {
    ServerConfig::ServerListData data;
    data.servers->push_back(
        std::make_shared<ServerEntry>(ServerEntry{"http://", host, 8080, false, false, false, 3, true}));
    return engine::JsonUtility::ToJson(data);
}

} // namespace

TEST_F(LauncherScreenTest, PreparationWithoutMetadataLoaderOnlyLoadsTheServerList) {
    // Replaces the list that SetUp saved, and must come before Open, whose first frame already
    // runs a preparation.
    engine::PlayerPrefs::SetString(ServerConfig::ServerListKey, StoredList("stored.example"));
    engine::PlayerPrefs::Save();
    std::string uxml = ScreenUxml();
    Open({ScreenObject(uxml.c_str())});
    // The first frame has read the stored list already. Putting the defaults in its place means
    // that only a new read can bring the stored host back.
    ServerConfig::SetServers(ServerConfig::CloneServers(ServerConfig::DefaultServers()));
    log.Clear();

    auto preparation = launcher->PrepareAsync();
    // No frame has run since the call, so without a metadata loader the preparation finishes
    // before it returns.
    EXPECT_TRUE(preparation.IsCompleted());
    EXPECT_FALSE(preparation.IsFaulted());
    ASSERT_EQ(ServerConfig::Servers()->size(), 1u) << "the stored list was read again";
    EXPECT_EQ(ServerConfig::Servers()->at(0)->host, "stored.example");
    EXPECT_FALSE(launcher->aotMetadataLoader.IsSet());
    EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0];
    for (auto& name : runtime::RuntimeApi::AotAssemblyNames())
        EXPECT_FALSE(runtime::RuntimeApi::IsMetadataLoaded(name));
}

TEST_F(LauncherScreenTest, PreparationLoadsTheMetadataWithinTheCallThatStartsIt) {
    // Writes an image for each name the runtime knows, made for the running build's identifier,
    // into the folder that the loader reads for version 1.0.0.
    for (auto& name : runtime::RuntimeApi::AotAssemblyNames()) {
        auto image = runtime::MetadataImage::Write(name, runtime::RuntimeApi::BuildId());
        WriteFile(assetsDir / "StreamingAssets" / "AotMetadata" / "1.0.0" / (name + ".aotmeta"),
                  std::string(image.begin(), image.end()));
    }
    std::string uxml = ScreenUxml();
    auto screen = ScreenObject(uxml.c_str());
    auto loader = screen->AddComponent<AotMetadataLoader>();
    Open({screen});
    // One line for each of the five assemblies. Open ran a single frame, so the loading was not
    // spread over several.
    EXPECT_EQ(log.Count(" loaded: OK"), 5u) << "the first frame started the preparation";
    EXPECT_EQ(launcher->aotMetadataLoader.Get(), loader);

    // Undoes what the first frame did: metadata, loader reference and log. The direct call below
    // then has to find the loader and load all five again by itself.
    runtime::RuntimeApi::UnloadAllMetadata();
    launcher->aotMetadataLoader = nullptr;
    log.Clear();
    auto preparation = launcher->PrepareAsync();
    EXPECT_TRUE(preparation.IsCompleted());
    EXPECT_FALSE(preparation.IsFaulted());
    EXPECT_EQ(launcher->aotMetadataLoader.Get(), loader);
    EXPECT_EQ(log.Count(" loaded: OK"), 5u);
    // The total equals the number of success lines, so nothing else was logged.
    EXPECT_EQ(log.Messages().size(), 5u);
    for (auto& name : runtime::RuntimeApi::AotAssemblyNames())
        EXPECT_TRUE(runtime::RuntimeApi::IsMetadataLoaded(name)) << name;
}

TEST_F(LauncherScreenTest, AnUnreadableMetadataFileEndsThePreparationWithAnUnhandledError) {
    auto folder = assetsDir / "StreamingAssets" / "AotMetadata" / "1.0.0";
    std::filesystem::create_directories(folder);
    // The link leads to a file that exists and opens but whose first bytes cannot be read, as
    // nothing is mapped at address 0. This gives a read error and not a missing file, and it does
    // not depend on file permissions.
    std::filesystem::create_symlink("/proc/self/mem",
                                    folder / (AotMetadataLoader::AotAssemblyNames[0] + ".aotmeta"));
    std::string uxml = ScreenUxml();
    auto screen = ScreenObject(uxml.c_str());
    screen->AddComponent<AotMetadataLoader>();
    Open({screen});
    ASSERT_EQ(Unhandled().size(), 1u) << "the engine started the preparation and reported its error";
    EXPECT_NE(Unhandled()[0].find("Cannot read the AOT metadata file " +
                                  (folder / (AotMetadataLoader::AotAssemblyNames[0] + ".aotmeta")).string()),
              std::string::npos)
        << Unhandled()[0];
    // The bad file has the first name in the list. No line for the remaining names, whose files do
    // not exist, shows that the error ended the loop and not just one step of it.
    EXPECT_TRUE(log.MessagesAt(LogLevel::Info).empty());
    EXPECT_TRUE(log.MessagesAt(LogLevel::Error).empty()) << "the other names were not looked at";

    // Binding is complete before the preparation starts, so its failure leaves the buttons
    // connected.
    launcher->quitButton->Click();
    EXPECT_TRUE(engine::Application::IsQuitRequested()) << "the rest of the screen works";
}
