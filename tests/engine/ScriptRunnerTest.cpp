/*
 * Plays small text scripts against a launcher-like screen and checks clicks, typed text, waits,
 * exit codes and error messages. SetUp builds the screen and connects callbacks that record what
 * reached it. Play writes the script, loads it, lets a frame observer drive the runner and steps
 * the clock until the runner asks the application to quit. It leaves the captured stderr in a
 * member for the tests to search. Tests that go through a table of cases call TearDown and SetUp
 * for each one, so that no case sees the clock or screen of the one before.
 */
#include "engine/player/ScriptRunner.h"
#include "engine/core/Application.h"
#include "engine/core/Task.h"
#include "engine/core/Time.h"
#include "engine/player/Player.h"
#include "engine/ui/Button.h"
#include "engine/ui/Label.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/VisualTreeAsset.h"
#include "tests/support/UiSceneFixture.h"

using namespace engine;
using namespace engine::ui;
using testing_support::WriteFile;

namespace {

// Names repeat on purpose. "host" occurs once in the panel and once in each of three rows, so its
// numbers run from host#0 to host#3, while "use" runs from use#0 to use#2. The locked and hidden
// parts carry their setting on the container, not on the elements inside.
const char* const ScreenUxml = R"(<UXML>
    <Template name="Row" src="Row.uxml"/>
    <VisualElement name="panel">
        <Label name="status" text="Ready"/>
        <Button name="update" text="Update"/>
        <Button name="enter" text="Enter" enabled="false"/>
        <TextField name="host"/>
        <Toggle name="auto" text="Automatic"/>
        <ScrollView name="rows">
            <Instance template="Row"/>
            <Instance template="Row"/>
            <Instance template="Row"/>
        </ScrollView>
    </VisualElement>
    <VisualElement name="locked" enabled="false">
        <Button name="inside"/>
        <TextField name="field"/>
    </VisualElement>
    <VisualElement display="none">
        <Button name="ghost"/>
    </VisualElement>
</UXML>
)";

const char* const RowUxml = R"(<UXML>
    <TextField name="host"/>
    <Button name="use" text="Use"/>
</UXML>
)";

// A small screen that behaves like a launcher: update works for 200 ms, then enables enter.
class ScriptRunnerTest : public testing_support::UiSceneFixture {
protected:
    void SetUp() override {
        UiSceneFixture::SetUp();
        scriptFile = dataDir / "script.txt";
        // The recorders are cleared here and not just at their declaration, because some tests
        // call SetUp again on the same object.
        enterClicks = insideClicks = 0;
        hostEdits.clear();
        toggleEvents.clear();
        used.clear();
        // The row file must exist before the screen is loaded, since the screen's Template element
        // refers to it.
        WriteFile(assetsDir / "UI" / "Row.uxml", RowUxml);
        root = LoadUi(ScreenUxml);
        ASSERT_TRUE(root);
        status = root->Q<Label>("status");
        update = root->Q<Button>("update");
        enter = root->Q<Button>("enter");
        // Several fields are called "host"; this lookup gives the one in the panel, and edits in
        // the rows are not recorded in hostEdits.
        host = root->Q<TextField>("host");
        automatic = root->Q<Toggle>("auto");

        update->Clicked([this] {
            status->SetText("Updating");
            // Disabled right away, while the rest of the work goes on in a task that is not
            // awaited. Scripts can therefore see the button disabled before "enter" becomes
            // enabled.
            update->SetEnabled(false);
            (void)FinishUpdate();
        });
        enter->Clicked([this] { ++enterClicks; });
        host->RegisterValueChangedCallback(
            [this](const ChangeEvent<std::string>& event) { hostEdits.push_back(event.newValue); });
        automatic->RegisterValueChangedCallback(
            [this](const ChangeEvent<bool>& event) { toggleEvents.push_back(event.newValue); });
        auto rows = root->Q<ScrollView>("rows")->Children();
        // The index is captured by value, so each button records its own row number.
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            rows[i]->Q<Button>("use")->Clicked([this, i] { used.push_back(i); });
        root->Q<Button>("inside")->Clicked([this] { ++insideClicks; });
        // Counted together with "inside": neither button may ever react, so one counter that stays
        // at zero covers both.
        root->Q<Button>("ghost")->Clicked([this] { ++insideClicks; });
    }

    Task<void> FinishUpdate() {
        co_await Delay{200};
        status->SetText("Done");
        enter->SetEnabled(true);
        // Logged last, so a script that waits for this message finds "enter" already enabled.
        Log::Info("update finished");
    }

    std::unique_ptr<ScriptRunner> LoadScript(const std::string& text, std::string& error) {
        WriteFile(scriptFile, text);
        return ScriptRunner::Load(scriptFile, error);
    }

    // Plays the script at one frame per 16 ms, as the player does, until the player is asked to
    // quit. Returns the exit code, or -1 when the script did not end within `maxFrames`.
    int Play(const std::string& text, int maxFrames = 2000) {
        std::string error;
        auto runner = LoadScript(text, error);
        EXPECT_TRUE(runner) << error;
        if (!runner)
            return -1;
        // An earlier Play in the same test leaves its quit request set, which would end the
        // stepping below before the new script has run.
        Application::ResetQuit();
        // Capture starts after the early return above, so each start is matched by the read
        // further down.
        testing::internal::CaptureStderr();
        // The observer refers to the local runner and must be removed before this function
        // returns.
        int observer = Player::AddFrameObserver([&] { runner->OnFrame(); });
        StepUntil([] { return Application::IsQuitRequested(); }, maxFrames);
        Player::RemoveFrameObserver(observer);
        errors = testing::internal::GetCapturedStderr();
        return Application::IsQuitRequested() ? Application::ExitCode() : -1;
    }

    std::filesystem::path scriptFile;
    std::string errors;
    std::shared_ptr<VisualElement> root;
    std::shared_ptr<Label> status;
    std::shared_ptr<Button> update, enter;
    std::shared_ptr<TextField> host;
    std::shared_ptr<Toggle> automatic;
    int enterClicks = 0, insideClicks = 0;
    std::vector<std::string> hostEdits;
    std::vector<bool> toggleEvents;
    std::vector<int> used;
};

} // namespace

TEST_F(ScriptRunnerTest, PlaysEveryKindOfAction) {
    int code = Play(R"(# Update, then enter.
click update            # a comment after an action
wait-text status Updating
wait-disabled update
wait-enabled enter 5
wait-text status Done
wait-log "update finished"
click enter
type host "two words # not a comment"
toggle auto on
toggle auto on
click auto
frames 3
sleep 100
quit 7
)");
    // A code other than 0 or the failure code shows that the script reached its own quit line.
    EXPECT_EQ(code, 7);
    EXPECT_EQ(enterClicks, 1);
    // Quotes keep the words together and make the # part of the text; outside quotes it starts a
    // comment.
    EXPECT_EQ(hostEdits, std::vector<std::string>{"two words # not a comment"});
    EXPECT_EQ(toggleEvents, (std::vector<bool>{true, false})) << "on, on again (no change), then a click";
    EXPECT_EQ(errors, "");
}

TEST_F(ScriptRunnerTest, FramesAndSleepPaceTheScript) {
    struct Case {
        const char* line;
        int64_t quitFrame;
    };
    // The script starts at the end of frame 1; frames are 16 ms apart.
    for (auto [line, quitFrame] : {Case{"frames 5", 6}, Case{"frames 0", 1}, Case{"sleep 100", 8}}) {
        // The framework has already called SetUp once, so each case first tears that state down.
        TearDown();
        SetUp();
        EXPECT_EQ(Play(std::string(line) + "\nquit 1\n"), 1) << line;
        // For "sleep 100", six frames after frame 1 make 96 ms, which is too short; the seventh
        // makes 112 ms, so the script quits in frame 8. "frames 0" goes on within the same frame.
        EXPECT_EQ(Time::FrameCount(), quitFrame) << line;
    }
}

TEST_F(ScriptRunnerTest, AWaitThatRunsOutEndsWithCode3AndNamesTheLine) {
    struct Case {
        std::string line;
        double seconds;
        std::string state;
    };
    // The last two lines give no time-out, and the 10 beside them is the default. A click on a
    // missing element waits for it to appear just as a wait action does.
    const Case cases[] = {
        {"wait-enabled enter 0.5", 0.5, "enter is still disabled"},
        {"wait-disabled update 0.25", 0.25, "update is still enabled"},
        {"wait-text status Done 0.5", 0.5, "status shows \"Ready\", without \"Done\""},
        {"wait-log never 0.5", 0.5, "no log message contained \"never\""},
        {"wait-enabled nothing 0.5", 0.5, "there is no element named 'nothing'"},
        {"wait-enabled host#4", 10, "there are only 4 elements named 'host'"},
        {"click missing", 10, "there is no element named 'missing'"},
    };
    for (auto& c : cases) {
        TearDown();
        SetUp();
        double startMs = Time::NowMs() + 2 * 16; // the wait begins at the end of frame 2
        // Play's default limit of 2000 frames covers 32 s at 16 ms each, so the longest wait here,
        // 10 s, runs out well before it.
        EXPECT_EQ(Play("frames 1\n" + c.line + "\nquit 0\n"), ScriptRunner::FailedExitCode) << c.line;
        char seconds[16];
        // %g prints 0.5 as "0.5" and 10 as "10", without trailing zeros, as the message does.
        std::snprintf(seconds, sizeof seconds, "%g", c.seconds);
        std::string expected =
            scriptFile.string() + ":2: " + c.line + ": gave up waiting after " + seconds + " s: ";
        EXPECT_NE(errors.find(expected), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.state), std::string::npos) << errors;
        EXPECT_GE(Time::NowMs(), startMs + c.seconds * 1000) << c.line;
        // Time-outs are noticed on frame boundaries, so up to one 16 ms frame may be added. A wait
        // of 250 ms ends after 16 frames, at 256 ms.
        EXPECT_LT(Time::NowMs(), startMs + c.seconds * 1000 + 20) << c.line;
    }
}

TEST_F(ScriptRunnerTest, NameWithNumberAddressesTheNthElementOfThatName) {
    // Numbers count from 0 across the whole screen. host#1 is thus the field in the first row,
    // because the panel's field is host#0, and use#2 is the button in the third row.
    EXPECT_EQ(Play("click use#2\ntype host#1 first-row\ntype host#0 panel\ntype host again\nclick use\n"), 0);
    EXPECT_EQ(used, (std::vector<int>{2, 0}));
    auto rows = root->Q<ScrollView>("rows")->Children();
    EXPECT_EQ(rows[0]->Q<TextField>("host")->Value(), "first-row");
    EXPECT_EQ(rows[1]->Q<TextField>("host")->Value(), "");
    EXPECT_EQ(hostEdits, (std::vector<std::string>{"panel", "again"})) << "#0 is the first, as the bare name";

    // Played on the same screen without a new SetUp. Three buttons have the numbers 0 to 2, so 3
    // is one too many.
    EXPECT_EQ(Play("click use#3\n"), ScriptRunner::FailedExitCode);
    EXPECT_NE(errors.find("there are only 3 elements named 'use'"), std::string::npos) << errors;
}

TEST_F(ScriptRunnerTest, InputOnADisabledOrHiddenElementDoesNothing) {
    struct Case {
        const char* line;
        const char* remark;
    };
    // "inside" and "field" are not disabled themselves; the setting comes from their container. In
    // the same way "ghost" is hidden by the element around it.
    const Case cases[] = {
        {"click enter", "enter is disabled; nothing happens"},
        {"click inside", "inside is disabled; nothing happens"},
        {"type field text", "field is disabled; nothing happens"},
        {"click ghost", "ghost is not displayed; nothing happens"},
    };
    for (auto [line, remark] : cases) {
        TearDown();
        SetUp();
        // The action is skipped with a remark on stderr rather than waited for, and the next line
        // still decides the exit code.
        EXPECT_EQ(Play(std::string(line) + "\nquit 4\n"), 4) << "the script goes on after " << line;
        EXPECT_EQ(enterClicks + insideClicks, 0) << line;
        EXPECT_EQ(root->Q<TextField>("field")->Value(), "") << line;
        EXPECT_NE(errors.find(std::string(":1: ") + line + ": " + remark), std::string::npos) << errors;
    }
}

TEST_F(ScriptRunnerTest, ActionOnTheWrongKindOfElementStopsTheScript) {
    // Five frames are enough because a wrong kind of element fails at once. If the runner waited
    // here for its time-out, Play would return -1.
    EXPECT_EQ(Play("  type update 1.2.3.4   # the message leaves this comment out\nquit 0\n", 5),
              ScriptRunner::FailedExitCode);
    EXPECT_NE(errors.find(":1: type update 1.2.3.4: update is a Button; this action needs a TextField"),
              std::string::npos)
        << errors;
}

TEST_F(ScriptRunnerTest, EachLogMessageSatisfiesOneWaitEvenWhenLoggedBeforeTheWait) {
    root->Schedule([] {
        Log::Info("server ready");
        Log::Warning("server ready again");
    });
    EXPECT_EQ(Play("frames 3\nwait-log ready 0.1\nwait-log ready 0.1\nwait-log ready 0.1\n"),
              ScriptRunner::FailedExitCode);
    EXPECT_NE(errors.find(":4: wait-log ready 0.1: gave up"), std::string::npos) << errors;
}

TEST_F(ScriptRunnerTest, TheEndOfTheScriptQuitsWithZero) {
    EXPECT_EQ(Play("click update\n"), 0);
    // The script ends without waiting, so the player quits before the 200 ms of work have passed
    // and "Done" is never shown.
    EXPECT_EQ(status->Text(), "Updating");
}

TEST_F(ScriptRunnerTest, ScriptErrorsAreFoundWhenItIsLoaded) {
    struct Case {
        const char* line;
        const char* says;
    };
    // Each text is a part of the expected message, so the table pins down what is said without
    // fixing the full wording.
    const Case cases[] = {
        {"clik update", "unknown action 'clik'; the actions are:\n  click NAME\n"},
        {"click", "too few words for the action; write it as: click NAME"},
        {"wait-text status Updating files 5", "too many words"},
        {"wait-text status Updating files", "the time-out 'files' is not a number"},
        {"toggle auto maybe", "'on' or 'off'"},
        {"type host \"two words", "not closed"},
        {"type host \"a\"b", "followed by a space"},
        {"wait-enabled enter -1", "the time-out '-1'"},
        {"wait-enabled enter 0", "the time-out '0'"},
        {"frames many", "not a number of frames"},
        {"sleep 1.5", "not a number of milliseconds"},
        {"quit 256", "from 0 to 255"},
        {"click \"\"", "'' names no element"},
    };
    for (auto [line, says] : cases) {
        std::string error;
        // The faulty line is put third, after a comment and a valid action, which shows that
        // comment lines count in the line number.
        auto runner = LoadScript(std::string("# setting up\nclick update\n") + line + "\nquit\n", error);
        EXPECT_FALSE(runner) << line;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with file and line.
        EXPECT_EQ(error.rfind(scriptFile.string() + ":3: ", 0), 0u) << error;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
    EXPECT_EQ(update->Text(), "Update") << "nothing ran";

    // A NUL in a word would end the message where it is printed; it is shown escaped.
    std::string error;
    // The length is given because a string made from the bare literal would end at the NUL. The
    // text has 11 characters, counting the NUL and the line break.
    EXPECT_FALSE(LoadScript(std::string("frames 1\0x\n", 11), error));
    EXPECT_EQ(error.find('\0'), std::string::npos);
    EXPECT_NE(error.find(":1: '1\\0x' is not a number of frames"), std::string::npos) << error;

    // A file that cannot be read is reported the same way as a bad line: no runner, and the reason
    // in the error string.
    EXPECT_FALSE(ScriptRunner::Load(dataDir / "absent.txt", error));
    EXPECT_NE(error.find("absent.txt: the script cannot be read"), std::string::npos) << error;
}
