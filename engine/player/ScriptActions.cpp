/*
 * Builds an action object from the words of a script line and carries it out one frame at a time.
 * ScriptActions::Parse finds the row of s_actions named by the first word, checks the argument
 * count and calls that row's parser, which returns an action or an error text. Wait, ElementInput
 * and GuiInput hold the shared waiting and time-out logic; their subclasses supply the condition,
 * the accepted target and the input itself. Progress lives in the action between steps, such as a
 * start time, an end frame or a request already made, and is not reset, so an object serves for
 * one run of its line.
 */
#include "engine/player/ScriptActions.h"

#include "engine/core/Application.h"
#include "engine/core/TextEscape.h"
#include "engine/core/Time.h"
#include "engine/gui/GUI.h"
#include "engine/gui/RecordingGui.h"
#include "engine/player/ScriptRunner.h"
#include "engine/player/Window.h"
#include "engine/ui/Button.h"
#include "engine/ui/TextField.h"
#include "engine/ui/Toggle.h"
#include "engine/ui/UiSystem.h"
#include "engine/world/Input.h"
#include "engine/world/Screen.h"
#include "engine/world/Texture2D.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace engine {

namespace {

using Result = ScriptAction::Result;
using Words = std::vector<std::string>;

// Script words and texts shown in a message, with their control characters escaped.
std::string Quoted(const std::string& text, char mark = '"') {
    // Single quotes mark a rejected word of a script line; the default double quotes mark captions
    // and texts that were looked for or found.
    return mark + EscapeControlCharacters(text) + mark;
}

std::string SecondsText(double seconds) {
    char text[32];
    // %g drops trailing zeros, so 10.0 gives "10 s" and 0.5 gives "0.5 s"; its longest result fits
    // easily in the buffer.
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// ---- Arguments -----------------------------------------------------------------------------

std::optional<int64_t> ParseWhole(const std::string& text, int64_t low, int64_t high) {
    int64_t value = 0;
    // from_chars skips no leading space and takes no plus sign, so " 5" and "+5" are refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12x" stops at the x. Empty text and a number too big
    // for int64_t come back as an error code. Both bounds are themselves allowed.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" leaves end on the x and is
    // refused. It also accepts "inf" and "nan" and turns "1e999" into infinity, which isfinite
    // rejects. Zero is refused too, so a time-out is a positive length of time.
    if (text.empty() || *end != 0 || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// NAME or NAME#N: the N-th element of that name (from 0), since repeated rows repeat names.
struct ElementAddress {
    // The address as the script wrote it, kept for messages; name and index are what lookups use.
    std::string text;
    std::string name;
    size_t index = 0;

    // "Row#2" gives the name "Row" and index 2, and plain "Row" gives index 0. The suffix counts
    // only when it is a whole number from 0 to 1000000; otherwise the whole text is the name, as
    // with "Row#x" or "Row#". The last # decides, so an element really named "Row#2" is reached as
    // "Row#2#0". Only an empty text gives no address.
    static std::optional<ElementAddress> Parse(const std::string& text) {
        ElementAddress address{text, text, 0};
        auto hash = text.rfind('#');
        // A # in first place stays part of the name, so "#2" names an element "#2" rather than
        // leaving an empty name.
        if (hash != std::string::npos && hash > 0) {
            if (auto index = ParseWhole(text.substr(hash + 1), 0, 1000000)) {
                address.name = text.substr(0, hash);
                address.index = static_cast<size_t>(*index);
            }
        }
        if (address.name.empty())
            return std::nullopt;
        return address;
    }

    // Null when there is no such element; `state` then says what there is.
    std::shared_ptr<ui::VisualElement> Find(std::string& state) const {
        // The lookup is repeated at each call instead of keeping a pointer between frames, so a
        // step sees the elements as they are now, even if the UI was rebuilt while the script
        // waited.
        auto all = ui::UiSystem::FindAll(name);
        // Indexes start at 0: with two elements named "Row", Row#1 is the second and Row#2 fails
        // with "there are only 2 elements".
        if (index < all.size())
            return all[index];
        state = all.empty()
                    ? "there is no element named '" + name + "'"
                    : "there are only " + std::to_string(all.size()) + " elements named '" + name + "'";
        return nullptr;
    }
};

// ---- Waits ---------------------------------------------------------------------------------

// Waits until a condition holds, for at most its time-out on the player's clock.
class Wait : public ScriptAction {
public:
    explicit Wait(double seconds) : m_seconds(seconds) {}

    Result Step(ScriptRunner& runner, std::string& failure) override {
        // The clock starts at the first step, not in the constructor: the whole script is parsed
        // before its first line runs, and time spent on earlier lines must not use up this wait.
        if (!m_startMs)
            m_startMs = Time::NowMs();
        std::string state;
        // The condition is tested before the time, so it gets at least one test however short the
        // time-out, and a condition that comes true in the last frame still counts.
        if (Holds(runner, state))
            return Result::Done;
        // The time-out is in seconds and the clock in milliseconds: 2.5 s lets the wait go on
        // while less than 2500 ms have passed.
        if (Time::NowMs() - *m_startMs < m_seconds * 1000)
            return Result::Waiting;
        // Holds has just filled the state in this same step, so the message tells what was there
        // when the wait gave up.
        failure = "gave up waiting after " + SecondsText(m_seconds) + ": " + state;
        return Result::Failed;
    }

protected:
    // `state` tells, when it does not hold, what there is instead.
    virtual bool Holds(ScriptRunner& runner, std::string& state) = 0;

private:
    double m_seconds;
    // Empty until the first step.
    std::optional<double> m_startMs;
};

class WaitEnabled final : public Wait {
public:
    WaitEnabled(ElementAddress address, bool enabled, double seconds)
        : Wait(seconds), m_address(std::move(address)), m_enabled(enabled) {}

protected:
    bool Holds(ScriptRunner&, std::string& state) override {
        // A missing element is not a failure yet: it may appear before the time-out. Until then
        // Find's explanation serves as the state.
        auto element = m_address.Find(state);
        if (!element)
            return false;
        if (element->EnabledInHierarchy() == m_enabled)
            return true;
        // The opposite of the state waited for: a wait for enabled that runs out reports "still
        // disabled".
        state = m_address.text + " is still " + (m_enabled ? "disabled" : "enabled");
        return false;
    }

private:
    ElementAddress m_address;
    bool m_enabled;
};

class WaitText final : public Wait {
public:
    WaitText(ElementAddress address, std::string text, double seconds)
        : Wait(seconds), m_address(std::move(address)), m_text(std::move(text)) {}

protected:
    bool Holds(ScriptRunner&, std::string& state) override {
        auto element = m_address.Find(state);
        if (!element)
            return false;
        // The shown text comes first; the value is asked for only when the element has no text of
        // that sort. An element with neither keeps the wait going until its time-out, since
        // another element may take over the name.
        auto shown = element->ShownText();
        if (!shown)
            shown = element->ShownValue();
        if (!shown) {
            state = m_address.text + " is a " + element->KindName() + ", which shows no text";
            return false;
        }
        // A part of the text is enough: waiting for "Done" succeeds on "Done: 3 files". The
        // comparison is case-sensitive.
        if (shown->find(m_text) != std::string::npos)
            return true;
        state = EscapeControlCharacters(m_address.text) + " shows " + Quoted(*shown) + ", without " +
                Quoted(m_text);
        return false;
    }

private:
    ElementAddress m_address;
    std::string m_text;
};

class WaitLog final : public Wait {
public:
    WaitLog(std::string text, double seconds) : Wait(seconds), m_text(std::move(text)) {}

protected:
    bool Holds(ScriptRunner& runner, std::string& state) override {
        // A match uses up that message and the ones before it, so two equal wait-log lines in a
        // row need two messages. An earlier message can satisfy the wait at once if no earlier
        // wait took it.
        if (runner.TakeLogMessage(m_text))
            return true;
        state = "no log message contained " + Quoted(m_text);
        return false;
    }

private:
    std::string m_text;
};

// ---- A user's input on an element ----------------------------------------------------------

// Waits for the element to exist, as a user waits to see it, then acts on it. An element that is
// disabled or not displayed takes no input, as for a user; the script goes on.
class ElementInput : public ScriptAction {
public:
    explicit ElementInput(ElementAddress address) : m_address(std::move(address)) {}

    // Only a missing element is waited for. An element of the wrong kind fails the script at once,
    // and a disabled or hidden one gets a remark. The kind is checked first, so a wrong target
    // fails even while it is disabled.
    Result Step(ScriptRunner& runner, std::string& failure) override {
        if (!m_startMs)
            m_startMs = Time::NowMs();
        std::string state;
        auto element = m_address.Find(state);
        if (!element) {
            if (Time::NowMs() - *m_startMs < ScriptRunner::DefaultWaitSeconds * 1000)
                return Result::Waiting;
            failure = "gave up waiting after " + SecondsText(ScriptRunner::DefaultWaitSeconds) + ": " + state;
            return Result::Failed;
        }
        if (!Accepts(*element)) {
            failure = EscapeControlCharacters(m_address.text) + " is a " + element->KindName() +
                      "; this action needs " + Needs();
            return Result::Failed;
        }
        // Both tests look at the hierarchy, so a parent that is disabled or hidden blocks the
        // input as well.
        if (!element->EnabledInHierarchy())
            runner.Note(m_address.text + " is disabled; nothing happens");
        else if (!element->DisplayedInHierarchy())
            runner.Note(m_address.text + " is not displayed; nothing happens");
        else
            Perform(*element);
        // The frame is given up even when the input was ignored, so the pace of the script does
        // not depend on the element's state.
        return Result::DoneForThisFrame;
    }

protected:
    // Step calls Accepts before Perform, so Perform may rely on the element's type.
    virtual bool Accepts(ui::VisualElement& element) const = 0;
    // Completes the message "this action needs ...", so it is a noun phrase with its article.
    virtual const char* Needs() const = 0;
    virtual void Perform(ui::VisualElement& element) = 0;

private:
    ElementAddress m_address;
    std::optional<double> m_startMs;
};

class Click final : public ElementInput {
public:
    using ElementInput::ElementInput;

protected:
    bool Accepts(ui::VisualElement& element) const override {
        return dynamic_cast<ui::Button*>(&element) || dynamic_cast<ui::Toggle*>(&element);
    }
    const char* Needs() const override { return "a Button or a Toggle"; }
    void Perform(ui::VisualElement& element) override {
        // A button gets its click; a toggle has its value flipped, so two clicks bring it back to
        // where it began.
        if (auto* button = dynamic_cast<ui::Button*>(&element))
            button->Click();
        else if (auto* toggle = dynamic_cast<ui::Toggle*>(&element))
            toggle->SetValue(!toggle->Value());
    }
};

class Type final : public ElementInput {
public:
    Type(ElementAddress address, std::string text)
        : ElementInput(std::move(address)), m_text(std::move(text)) {}

protected:
    bool Accepts(ui::VisualElement& element) const override { return dynamic_cast<ui::TextField*>(&element); }
    const char* Needs() const override { return "a TextField"; }
    void Perform(ui::VisualElement& element) override {
        // The text replaces the field's whole value; nothing is appended. The static_cast relies
        // on Accepts having found a TextField.
        static_cast<ui::TextField&>(element).SetValue(m_text);
    }

private:
    std::string m_text;
};

class SetToggle final : public ElementInput {
public:
    SetToggle(ElementAddress address, bool on) : ElementInput(std::move(address)), m_on(on) {}

protected:
    bool Accepts(ui::VisualElement& element) const override { return dynamic_cast<ui::Toggle*>(&element); }
    const char* Needs() const override { return "a Toggle"; }
    // Sets the given state whatever the present one is, unlike a click, so repeating the line does
    // not switch the toggle back.
    void Perform(ui::VisualElement& element) override { static_cast<ui::Toggle&>(element).SetValue(m_on); }

private:
    bool m_on;
};

// ---- The immediate-mode GUI ----------------------------------------------------------------

// Null when the front end's GUI keeps no recording, the only way scripted input reaches it.
gui::RecordingGui* Recording(std::string& failure) {
    // The back end is asked at each call, so a caller has to handle null at every step.
    auto* recording = gui::GUI::Backend().Recorder();
    if (!recording)
        failure = "this front end's GUI takes no scripted input; run the player headless";
    return recording;
}

// Waits for the last GUI pass to draw the control, as a user waits to see it, then queues the
// input for the next pass. A disabled control takes no input; a remark says so and the script
// goes on.
class GuiInput : public ScriptAction {
public:
    explicit GuiInput(ElementAddress address) : m_address(std::move(address)) {}

    Result Step(ScriptRunner& runner, std::string& failure) override {
        // Checked before the clock starts: without a recorder no amount of waiting would help, so
        // the script fails at once.
        auto* recording = Recording(failure);
        if (!recording)
            return Result::Failed;
        if (!m_startMs)
            m_startMs = Time::NowMs();
        // The last pass is the record of what the user could see; the control must be in it before
        // any input is queued.
        const auto& pass = recording->LastPass();
        const gui::GuiItem* control = Find(pass);
        if (!control) {
            if (Time::NowMs() - *m_startMs < ScriptRunner::DefaultWaitSeconds * 1000)
                return Result::Waiting;
            // The message includes a description of the last pass, so that a wrong caption can be
            // compared with the captions really drawn. An index of 0 is left out of it.
            failure = "gave up waiting after " + SecondsText(ScriptRunner::DefaultWaitSeconds) +
                      ": the GUI drew no " + Needs() + " " + Quoted(m_address.name) +
                      (m_address.index > 0 ? " #" + std::to_string(m_address.index) : "") +
                      "; its last pass drew:\n" + pass.Describe();
            return Result::Failed;
        }
        // Enabled is judged by the last pass, while the queued input acts on the next one.
        if (!control->state.enabled)
            runner.Note(m_address.text + " is disabled in the GUI; nothing happens");
        else
            Queue(*recording);
        return Result::DoneForThisFrame;
    }

protected:
    // Tells whether an item is of the right kind and bears the address's name. The index is left
    // to Find, which counts the items that match.
    virtual bool Matches(const gui::GuiItem& item) const = 0;
    // A noun phrase without an article, since the message reads "the GUI drew no ...".
    virtual const char* Needs() const = 0;
    virtual void Queue(gui::RecordingGui& recording) = 0;
    const ElementAddress& Address() const { return m_address; }

private:
    const gui::GuiItem* Find(const gui::GuiPass& pass) const {
        size_t index = m_address.index;
        // The index goes down only on a match, because && skips the decrement otherwise. With
        // index 1 the first match takes it to 0 and the second is returned. The pointer refers
        // into the pass and is used only within the step that found it.
        for (auto& item : pass.items)
            if (Matches(item) && index-- == 0)
                return &item;
        return nullptr;
    }

    ElementAddress m_address;
    std::optional<double> m_startMs;
};

class GuiClick final : public GuiInput {
public:
    using GuiInput::GuiInput;

protected:
    bool Matches(const gui::GuiItem& item) const override {
        // Buttons and toggles with the same caption are counted together, in the order of the
        // pass: with a button "Sound" before a toggle "Sound", Sound#1 is the toggle.
        return (item.kind == gui::GuiItemKind::Button || item.kind == gui::GuiItemKind::Toggle) &&
               item.text == Address().name;
    }
    const char* Needs() const override { return "button or toggle"; }
    void Queue(gui::RecordingGui& recording) override {
        // The name and index are handed over rather than the item found, which belongs to a pass
        // already drawn.
        recording.QueueClick(Address().name, Address().index);
    }
};

class GuiType final : public GuiInput {
public:
    GuiType(ElementAddress address, std::string text)
        : GuiInput(std::move(address)), m_text(std::move(text)) {}

protected:
    bool Matches(const gui::GuiItem& item) const override {
        // Fields are found by their label, not by their content, so the address still fits after
        // the text has changed.
        return (item.kind == gui::GuiItemKind::TextField || item.kind == gui::GuiItemKind::TextArea) &&
               item.label == Address().name;
    }
    const char* Needs() const override { return "text field after the label"; }
    void Queue(gui::RecordingGui& recording) override {
        recording.QueueEdit(Address().name, m_text, Address().index);
    }

private:
    std::string m_text;
};

class WaitGuiText final : public Wait {
public:
    WaitGuiText(std::string text, double seconds) : Wait(seconds), m_text(std::move(text)) {}

protected:
    bool Holds(ScriptRunner&, std::string& state) override {
        // Without a recorder the condition just does not hold: the line waits out its time and
        // then fails with Recording's message as the state. GuiInput fails at once in that case.
        auto* recording = Recording(state);
        if (!recording)
            return false;
        if (recording->LastPass().Shows(m_text))
            return true;
        state = "the GUI shows no text containing " + Quoted(m_text) + "; its last pass drew:\n" +
                recording->LastPass().Describe();
        return false;
    }

private:
    std::string m_text;
};

// ---- Keys and axes -------------------------------------------------------------------------

// A key's press, release or both; game code sees the change from the next frame on.
class KeyInput final : public ScriptAction {
public:
    KeyInput(KeyCode key, bool press, bool release) : m_key(key), m_press(press), m_release(release) {}

    Result Step(ScriptRunner&, std::string&) override {
        // For key-press both branches run in one step. The press must come first; in the reverse
        // order the key would be left held down.
        if (m_press)
            Input::PressKey(m_key);
        if (m_release)
            Input::ReleaseKey(m_key);
        return Result::DoneForThisFrame;
    }

private:
    KeyCode m_key;
    bool m_press;
    bool m_release;
};

class SetAxis final : public ScriptAction {
public:
    SetAxis(std::string name, float value) : m_name(std::move(name)), m_value(value) {}

    Result Step(ScriptRunner&, std::string&) override {
        Input::SetAxis(m_name, m_value);
        // Ends the frame as a key does, so two axis lines in a row take effect on separate frames.
        return Result::DoneForThisFrame;
    }

private:
    std::string m_name;
    float m_value;
};

// ---- Screenshots -------------------------------------------------------------------------

// Writes the window's frame, as drawn at the end of this frame, as a PNG file; the next line runs
// once it is written.
class Screenshot final : public ScriptAction {
public:
    explicit Screenshot(std::filesystem::path file) : m_file(std::move(file)) {}

    Result Step(ScriptRunner&, std::string& failure) override {
        // The first step only places the request, and later steps look at the result. The flag
        // keeps a step made while waiting from asking for a second picture.
        if (!m_requested) {
            auto* window = Window::Current();
            if (!window) {
                failure = "a screenshot needs a window: run the player with --window (a headless run draws "
                          "nothing)";
                return Result::Failed;
            }
            m_requested = true;
            // The callback holds a pointer to this action, so the action has to stay alive until
            // the window has run it. The runner does this by keeping its actions in its list of
            // lines after they are done.
            window->RequestScreenshot([this](const Texture2D& frame) {
                m_written = true;
                frame.SavePng(m_file, m_error);
            });
            return Result::Waiting;
        }
        if (!m_written)
            return Result::Waiting;
        // An empty m_error after the callback means that the file was written; any text in it
        // becomes the script's failure.
        if (!m_error.empty()) {
            failure = m_error;
            return Result::Failed;
        }
        return Result::Done;
    }

private:
    std::filesystem::path m_file;
    bool m_requested = false;
    bool m_written = false;
    std::string m_error;
};

// ---- Pacing --------------------------------------------------------------------------------

class Frames final : public ScriptAction {
public:
    explicit Frames(int64_t count) : m_count(count) {}

    Result Step(ScriptRunner&, std::string&) override {
        // Counted from the frame of the first step: "frames 3" begun in frame 10 ends in frame 13.
        // "frames 0" is done at once, and the next line follows in the same frame.
        if (!m_endFrame)
            m_endFrame = Time::FrameCount() + m_count;
        return Time::FrameCount() >= *m_endFrame ? Result::Done : Result::Waiting;
    }

private:
    int64_t m_count;
    std::optional<int64_t> m_endFrame;
};

class Sleep final : public ScriptAction {
public:
    explicit Sleep(int64_t ms) : m_ms(static_cast<double>(ms)) {}

    Result Step(ScriptRunner&, std::string&) override {
        // The end is fixed at the first step but looked at once per frame, so a sleep lasts at
        // least the given time and up to about a frame longer.
        if (!m_endMs)
            m_endMs = Time::NowMs() + m_ms;
        return Time::NowMs() >= *m_endMs ? Result::Done : Result::Waiting;
    }

private:
    double m_ms;
    std::optional<double> m_endMs;
};

// ---- What the window drew ------------------------------------------------------------------

// Writes the window front end's own record of the UI documents it drew in the last frame, as JSON:
// the window's size and, for every element, its name, kind, rectangle and the part of it not
// clipped away, in window pixels.
class WriteLayout final : public ScriptAction {
public:
    explicit WriteLayout(std::filesystem::path file) : m_file(std::move(file)) {}

    Result Step(ScriptRunner&, std::string& failure) override {
        auto* window = Window::Current();
        if (!window) {
            failure = "layout needs a window: run the player with --window (a headless run draws nothing)";
            return Result::Failed;
        }
        // A braced list of pairs that each start with a string becomes a JSON object; ordered_json
        // keeps the keys in the order written here.
        auto rect = [](const gui::Rect& r) {
            return nlohmann::ordered_json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
        };
        // Made an array explicitly, so that a frame with no elements gives [] instead of null.
        nlohmann::ordered_json elements = nlohmann::ordered_json::array();
        for (auto& drawn : window->DrawnUiElements())
            elements.push_back({{"name", drawn.name},
                                {"kind", drawn.kind},
                                {"text", drawn.text},
                                {"rect", rect(drawn.rect)},
                                {"visible", rect(drawn.visible)}});
        nlohmann::ordered_json layout{{"window", {{"width", Screen::Width()}, {"height", Screen::Height()}}},
                                      {"elements", elements}};
        // An existing file is replaced.
        std::ofstream out(m_file, std::ios::trunc);
        out << layout.dump(1) << "\n";
        // The flush pushes buffered text out before the test. The stream also keeps earlier
        // errors, so this one check covers a file that could not be opened as well as a failed
        // write.
        if (!out.flush()) {
            failure = "cannot write the layout to " + m_file.string();
            return Result::Failed;
        }
        return Result::Done;
    }

private:
    std::filesystem::path m_file;
};

class Quit final : public ScriptAction {
public:
    explicit Quit(int code) : m_code(code) {}

    Result Step(ScriptRunner&, std::string&) override {
        // Only asks for the end. Giving up the frame keeps the lines below from running in this
        // step of the script.
        Application::Quit(m_code);
        return Result::DoneForThisFrame;
    }

private:
    int m_code;
};

// ---- The table -----------------------------------------------------------------------------

struct ActionKind {
    // Compared exactly with the first word of a line, case included.
    const char* name;
    // Shown both in the list of actions and in the message about a wrong number of words, so it
    // must agree with the bounds below.
    const char* usage;
    // The bounds do not count the action's name. The parser relies on them when it reads arguments
    // by position, so a row that lowers its minimum must also check the size itself.
    size_t minArguments;
    size_t maxArguments;
    // `arguments` has a count within the bounds; null with `error` set when one is not valid.
    std::unique_ptr<ScriptAction> (*parse)(const Words& arguments, std::string& error);
};

// Also used for GUI captions and labels, which therefore take the #N suffix too.
std::optional<ElementAddress> AddressArgument(const std::string& text, std::string& error) {
    auto address = ElementAddress::Parse(text);
    if (!address)
        error = Quoted(text, '\'') + " names no element";
    return address;
}

std::optional<double> SecondsArgument(const Words& arguments, size_t position, std::string& error) {
    // A time-out is optional and comes last, so a missing word at that position means the default
    // and is not an error.
    if (arguments.size() <= position)
        return ScriptRunner::DefaultWaitSeconds;
    auto seconds = ParseSeconds(arguments[position]);
    if (!seconds)
        error = "the time-out " + Quoted(arguments[position], '\'') + " is not a number of seconds above 0";
    return seconds;
}

// The template parameter turns one parser into two plain functions, which the table can hold as
// pointers.
template <bool Enabled>
std::unique_ptr<ScriptAction> ParseWaitEnabled(const Words& arguments, std::string& error) {
    auto address = AddressArgument(arguments[0], error);
    // Both arguments are parsed before either is tested; if both are wrong, the message about the
    // time-out replaces the one about the name.
    auto seconds = SecondsArgument(arguments, 1, error);
    if (!address || !seconds)
        return nullptr;
    return std::make_unique<WaitEnabled>(*address, Enabled, *seconds);
}

// Serves the three key actions: down is press only, up is release only, and press is both. An
// unknown key is found when the script loads, not when the line runs.
template <bool Press, bool Release>
std::unique_ptr<ScriptAction> ParseKey(const Words& arguments, std::string& error) {
    auto key = ParseKeyCode(arguments[0]);
    if (!key) {
        error = Quoted(arguments[0], '\'') + " is not a key; the keys are " + KeyCodeNames();
        return nullptr;
    }
    return std::make_unique<KeyInput>(*key, Press, Release);
}

// Each row is complete in itself: adding an action here is enough for Parse to accept it and for
// Usage to list it. The lambdas capture nothing, which is what lets them convert to the function
// pointer in ActionKind.
const ActionKind s_actions[] = {
    {"click", "click NAME", 1, 1,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         return address ? std::make_unique<Click>(*address) : nullptr;
     }},
    {"type", "type NAME TEXT", 2, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         return address ? std::make_unique<Type>(*address, arguments[1]) : nullptr;
     }},
    {"toggle", "toggle NAME on|off", 2, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         if (!address)
             return nullptr;
         // Only these two lower-case words are taken; "ON" or "true" is an error and is not read
         // as off.
         if (arguments[1] != "on" && arguments[1] != "off") {
             error = "a toggle is switched 'on' or 'off', not " + Quoted(arguments[1], '\'');
             return nullptr;
         }
         return std::make_unique<SetToggle>(*address, arguments[1] == "on");
     }},
    {"wait-enabled", "wait-enabled NAME [SECONDS]", 1, 2, ParseWaitEnabled<true>},
    {"wait-disabled", "wait-disabled NAME [SECONDS]", 1, 2, ParseWaitEnabled<false>},
    {"wait-text", "wait-text NAME TEXT [SECONDS]", 2, 3,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         // The text is the second argument here, so the time-out stands at position 2.
         auto seconds = SecondsArgument(arguments, 2, error);
         if (!address || !seconds)
             return nullptr;
         return std::make_unique<WaitText>(*address, arguments[1], *seconds);
     }},
    {"wait-log", "wait-log TEXT [SECONDS]", 1, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto seconds = SecondsArgument(arguments, 1, error);
         return seconds ? std::make_unique<WaitLog>(arguments[0], *seconds) : nullptr;
     }},
    {"gui-click", "gui-click CAPTION", 1, 1,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         return address ? std::make_unique<GuiClick>(*address) : nullptr;
     }},
    {"gui-type", "gui-type LABEL TEXT", 2, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto address = AddressArgument(arguments[0], error);
         return address ? std::make_unique<GuiType>(*address, arguments[1]) : nullptr;
     }},
    {"gui-wait-text", "gui-wait-text TEXT [SECONDS]", 1, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto seconds = SecondsArgument(arguments, 1, error);
         return seconds ? std::make_unique<WaitGuiText>(arguments[0], *seconds) : nullptr;
     }},
    {"key-down", "key-down KEY", 1, 1, ParseKey<true, false>},
    {"key-up", "key-up KEY", 1, 1, ParseKey<false, true>},
    {"key-press", "key-press KEY", 1, 1, ParseKey<true, true>},
    {"axis", "axis NAME VALUE", 2, 2,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         if (!Input::IsAxis(arguments[0])) {
             error = Quoted(arguments[0], '\'') + " is not an input axis; the axes are " + Input::AxisNames();
             return nullptr;
         }
         char* end = nullptr;
         float value = std::strtof(arguments[1].c_str(), &end);
         // Zero and negative values are allowed. A number beyond the range of float, such as 1e99,
         // becomes infinity and is refused.
         if (arguments[1].empty() || *end != 0 || !std::isfinite(value)) {
             error = "the axis value " + Quoted(arguments[1], '\'') + " is not a number";
             return nullptr;
         }
         return std::make_unique<SetAxis>(arguments[0], value);
     }},
    {"frames", "frames N", 1, 1,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         // The upper bound leaves ample room when the count is added to the 64-bit frame number.
         auto count = ParseWhole(arguments[0], 0, INT32_MAX);
         if (!count)
             error = Quoted(arguments[0], '\'') + " is not a number of frames";
         return count ? std::make_unique<Frames>(*count) : nullptr;
     }},
    {"sleep", "sleep MS", 1, 1,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         auto ms = ParseWhole(arguments[0], 0, INT32_MAX);
         if (!ms)
             error = Quoted(arguments[0], '\'') + " is not a number of milliseconds";
         return ms ? std::make_unique<Sleep>(*ms) : nullptr;
     }},
    {"screenshot", "screenshot FILE", 1, 1,
     [](const Words& arguments, std::string&) -> std::unique_ptr<ScriptAction> {
         // The file name is not checked here; a path that cannot be written shows up only when the
         // action runs.
         return std::make_unique<Screenshot>(arguments[0]);
     }},
    {"layout", "layout FILE", 1, 1,
     [](const Words& arguments, std::string&) -> std::unique_ptr<ScriptAction> {
         return std::make_unique<WriteLayout>(arguments[0]);
     }},
    {"quit", "quit [CODE]", 0, 1,
     [](const Words& arguments, std::string& error) -> std::unique_ptr<ScriptAction> {
         // With no argument the code is 0, so the error branch is reached only when arguments[0]
         // exists. The range is that of a process exit status on Unix-like systems.
         auto code = arguments.empty() ? std::optional<int64_t>(0) : ParseWhole(arguments[0], 0, 255);
         if (!code)
             error = "the exit code " + Quoted(arguments[0], '\'') + " is not a whole number from 0 to 255";
         return code ? std::make_unique<Quit>(static_cast<int>(*code)) : nullptr;
     }},
};

} // namespace

// The words must not be empty, since words[0] is read without a check; ScriptRunner::Load skips
// blank and comment lines before calling this.
std::unique_ptr<ScriptAction> ScriptActions::Parse(const Words& words, std::string& error) {
    for (auto& kind : s_actions) {
        if (words[0] != kind.name)
            continue;
        Words arguments(words.begin() + 1, words.end());
        // "type Name hello world" has three arguments where two are allowed, hence the hint about
        // quotes: "hello world" in quotes is one word.
        if (arguments.size() < kind.minArguments || arguments.size() > kind.maxArguments) {
            error = std::string(arguments.size() < kind.minArguments ? "too few" : "too many") +
                    " words for the action; write it as: " + kind.usage +
                    " (put a text with spaces in double quotes)";
            return nullptr;
        }
        return kind.parse(arguments, error);
    }
    error = "unknown action " + Quoted(words[0], '\'') + "; the actions are:\n" + Usage();
    return nullptr;
}

std::string ScriptActions::Usage() {
    std::string usage;
    // The line break goes before each entry but the first, so the text has no trailing newline and
    // can end a message.
    for (auto& kind : s_actions)
        usage += (usage.empty() ? "  " : "\n  ") + std::string(kind.usage);
    return usage;
}

} // namespace engine
