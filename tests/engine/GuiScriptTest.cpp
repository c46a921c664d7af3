/*
 * Plays text scripts against a small GUI panel and checks what reaches it. Play writes the script
 * to a file, loads it, and calls the runner from a frame observer until the application is asked
 * to quit, keeping what was written to stderr in errors. Tests then compare the exit code, those
 * messages and the panel's counters. LoadError covers scripts that must be refused at load, so no
 * frame is played for them.
 */
#include "engine/core/Application.h"
#include "engine/core/Time.h"
#include "engine/gui/GUI.h"
#include "engine/player/Player.h"
#include "engine/player/ScriptRunner.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Input.h"
#include "tests/support/EngineFixture.h"

using namespace engine;
using namespace engine::gui;
using testing_support::WriteFile;

namespace {

// A small connect screen: an address field, a connect button that opens after three frames, a
// close button enabled only while open, and a log toggle. It also notes the input it sees.
class ConnectPanel : public Component {
public:
    std::string address = "ws://127.0.0.1:9";
    bool logEnabled = true;
    int connects = 0, closes = 0;
    // Stays at -1 until Connect is clicked, which keeps the panel closed at every frame.
    int64_t openAtFrame = -1;
    std::vector<std::string> seen;

    // A click at frame 10 sets openAtFrame to 13: closed up to frame 12, open from 13 on. Nothing
    // sets it back, so Close does not close the panel.
    bool IsOpen() const { return openAtFrame >= 0 && Time::FrameCount() >= openAtFrame; }

    void Update() override {
        // F is checked before LeftShift, which fixes the order of entries noted in the same frame.
        // A key that is both down and up in one frame is noted as down.
        for (auto key : {KeyCode::F, KeyCode::LeftShift})
            if (Input::GetKeyDown(key) || Input::GetKeyUp(key))
                seen.push_back(std::to_string(Time::FrameCount()) + " " + KeyCodeName(key) +
                               (Input::GetKeyDown(key) ? " down" : " up"));
        // An axis at 0 leaves no entry, so setting it back to 0 shows up as silence.
        // std::to_string prints six decimals, hence "0.500000" for 0.5.
        if (Input::GetAxis("Mouse X") != 0)
            seen.push_back(std::to_string(Time::FrameCount()) + " Mouse X " +
                           std::to_string(Input::GetAxis("Mouse X")));
    }

    void OnGUI() override {
        GUI::Label(IsOpen() ? "State: Open" : "State: Closed");
        // The enabled state holds for the controls drawn after it. The address and Connect take
        // input while closed, Close while open, and Log at any time.
        GUI::SetEnabled(!IsOpen());
        // The text field has no name of its own; scripts address it by the label drawn just before
        // it.
        GUI::Label("Address");
        address = GUI::TextField(address);
        if (GUI::Button("Connect")) {
            ++connects;
            openAtFrame = Time::FrameCount() + 3;
        }
        // Asked again after the button, but a click in this pass opens the panel three frames
        // later, so Close is still disabled here.
        GUI::SetEnabled(IsOpen());
        if (GUI::Button("Close"))
            ++closes;
        GUI::SetEnabled(true);
        logEnabled = GUI::Toggle(logEnabled, "Log");
    }
};

class GuiScriptTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        auto object = std::make_shared<GameObject>("Panel");
        panel = object->AddComponent<ConnectPanel>();
        SceneManager::SetActiveScene(Scene{"GuiScript", {object}});
        scriptFile = dataDir / "script.txt";
    }

    // Plays the script at one frame per 16 ms until the player is asked to quit. Returns the exit
    // code, or -1 when the script did not end within `maxFrames`.
    int Play(const std::string& text, int maxFrames = 2000) {
        WriteFile(scriptFile, text);
        std::string error;
        auto runner = ScriptRunner::Load(scriptFile, error);
        EXPECT_TRUE(runner) << error;
        if (!runner)
            return -1;
        // The capture starts after the early return above, because every capture must be ended
        // before the next one can begin.
        testing::internal::CaptureStderr();
        // The observer holds a reference to the local runner, so it must be removed before Play
        // returns.
        int observer = Player::AddFrameObserver([&] { runner->OnFrame(); });
        // At 16 ms a frame, the default of 2000 frames is 32 s, enough for a script that gives up
        // after 10 s to end by itself.
        StepUntil([] { return Application::IsQuitRequested(); }, maxFrames);
        Player::RemoveFrameObserver(observer);
        errors = testing::internal::GetCapturedStderr();
        return Application::IsQuitRequested() ? Application::ExitCode() : -1;
    }

    std::string LoadError(const std::string& text) {
        WriteFile(scriptFile, text);
        std::string error;
        EXPECT_FALSE(ScriptRunner::Load(scriptFile, error)) << text;
        return error;
    }

    std::shared_ptr<ConnectPanel> panel;
    std::filesystem::path scriptFile;
    std::string errors;
};

TEST_F(GuiScriptTest, ScriptsTypeClickAndWaitOnTheImmediateModeGui) {
    int code = Play(R"(gui-type Address "ws://127.0.0.1:8080/echo"
gui-click Connect
gui-wait-text "State: Open" 1
gui-click Close
gui-click Log
quit 4
)");
    EXPECT_EQ(code, 4);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(panel->address, "ws://127.0.0.1:8080/echo");
    EXPECT_EQ(panel->connects, 1);
    EXPECT_EQ(panel->closes, 1);
    EXPECT_FALSE(panel->logEnabled);
}

// Close is clicked while the panel is closed, and the address is typed once it is open. Both lines
// are reported with their line number, the rest still runs, and the exit code is that of a plain
// quit, 0.
TEST_F(GuiScriptTest, InputOnADisabledControlDoesNothingAndTheScriptGoesOn) {
    EXPECT_EQ(
        Play("gui-click Close\ngui-click Connect\ngui-wait-text \"State: Open\"\ngui-type Address x\nquit\n"),
        0);
    EXPECT_EQ(panel->closes, 0);
    EXPECT_EQ(panel->connects, 1);
    EXPECT_EQ(panel->address, "ws://127.0.0.1:9");
    EXPECT_NE(errors.find(":1: gui-click Close: Close is disabled in the GUI; nothing happens"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find(":4: gui-type Address x: Address is disabled in the GUI; nothing happens"),
              std::string::npos)
        << errors;
}

TEST_F(GuiScriptTest, AControlThatNeverShowsEndsTheScriptWithWhatTheGuiDrew) {
    struct Case {
        std::string line;
        std::string why;
    };
    // Connect#1 asks for a second button of that name, as the count starts at 0 and the panel
    // draws one. The last case gives its own time-out of 0.5 s in place of the 10 s of the others.
    const Case cases[] = {
        {"gui-click Disconnect",
         "gave up waiting after 10 s: the GUI drew no button or toggle \"Disconnect\";"},
        {"gui-click Connect#1",
         "gave up waiting after 10 s: the GUI drew no button or toggle \"Connect\" #1;"},
        {"gui-type Port 80",
         "gave up waiting after 10 s: the GUI drew no text field after the label \"Port\";"},
        {"gui-wait-text Opened 0.5",
         "gave up waiting after 0.5 s: the GUI shows no text containing \"Opened\""},
    };
    for (auto& c : cases) {
        // Play stops as soon as a quit is requested, so each case needs a fresh engine and panel.
        // The first round takes down what the test framework set up, and the framework takes down
        // the last one.
        TearDown();
        SetUp();
        EXPECT_EQ(Play(c.line + "\nquit\n"), ScriptRunner::FailedExitCode) << c.line;
        EXPECT_NE(errors.find(":1: " + c.line + ": " + c.why), std::string::npos) << errors;
        EXPECT_NE(errors.find("Button \"Connect\""), std::string::npos) << "the message shows the screen";
    }
}

TEST_F(GuiScriptTest, KeysAndAxesReachGameCodeFromTheNextFrame) {
    // The script starts at the end of frame 1; each input line takes a frame.
    EXPECT_EQ(Play("key-press F\nkey-down LeftShift\naxis \"Mouse X\" 0.5\naxis \"Mouse X\" 0\nkey-up "
                   "leftshift\nframes 2\nquit\n"),
              0);
    // F goes down in frame 2 and up in frame 3, where the next line's LeftShift is already down,
    // so key-press does not hold up the script for its release. The axis is seen in frame 4, is 0
    // again in frame 5 and leaves no entry, and the key-up arrives in frame 6. Key names match in
    // any case of letters here: "leftshift" releases LeftShift.
    EXPECT_EQ(errors, "");
    EXPECT_EQ(panel->seen, (std::vector<std::string>{"2 F down", "3 F up", "3 LeftShift down",
                                                     "4 Mouse X 0.500000", "6 LeftShift up"}));
}

TEST_F(GuiScriptTest, FaultyInputLinesAreRefusedBeforeTheFirstFrame) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"key-down Banana", "'Banana' is not a key; the keys are Backspace, Tab"},
        {"axis \"Mouse Z\" 1", "'Mouse Z' is not an input axis; the axes are \"Horizontal\", \"Vertical\""},
        {"axis Horizontal fast", "the axis value 'fast' is not a number"},
        {"gui-type Address", "too few words for the action; write it as: gui-type LABEL TEXT"},
        {"gui-wait-text Open -1", "the time-out '-1' is not a number of seconds above 0"},
    };
    for (auto& c : cases) {
        auto error = LoadError(c.line + "\n");
        EXPECT_NE(error.find(":1: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
