#include "Launcher/Tools/WebSocketTestPanel.h"
#include "ShareLib/SharedConstants.h"
#include "engine/gui/RecordingGui.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Screen.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WebSocketPeer.h"

#include <chrono>
#include <filesystem>
#include <thread>

using engine::gui::GuiItem;
using engine::gui::GuiItemKind;
using engine::gui::RecordingGui;
using testing_support::WebSocketPeer;
using testing_support::WebSocketRawPeer;
using Panel = WebSocketTestPanel;
using namespace std::chrono_literals;

namespace {

// Length as the panel counts it: UTF-16 code units.
size_t Utf16Length(const std::string& text) {
    size_t units = 0;
    // Works on UTF-8 lead bytes: 0xF0 and above begins a four-byte character, which takes two
    // units; a continuation byte (10xxxxxx) adds nothing; any other byte adds one. "\xC3\xA9"
    // followed by Smile gives 1 + 0 + 2 + 0 + 0 + 0 = 3. The text has to be valid UTF-8 for the
    // count to mean anything.
    for (unsigned char c : text)
        units += c >= 0xF0 ? 2 : (c & 0xC0) == 0x80 ? 0 : 1;
    return units;
}

const std::string Smile = "\xF0\x9F\x98\x80"; // U+1F600: two UTF-16 units

class WebSocketTestPanelTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(server.Port()) << server.Error();
        gui().Reset();
        engine::Screen::SetSize(1280, 720);
        auto object = std::make_shared<engine::GameObject>("WebSocketTest");
        panel = object->AddComponent<Panel>();
        engine::SceneManager::SetActiveScene({"WebSocketTest", {object}});
    }
    void TearDown() override {
        engine::Screen::SetSize(engine::Screen::DefaultWidth, engine::Screen::DefaultHeight);
        EngineFixture::TearDown();
    }

    static RecordingGui& gui() { return RecordingGui::Default(); }
    static const engine::gui::GuiPass& Pass() { return gui().LastPass(); }

    // Looks in the last recorded pass, so a frame must have been stepped first. A missing item is
    // reported together with the whole pass. The function returns a reference, which rules out the
    // fatal ASSERT macros, so the test goes on with an empty item.
    const GuiItem& Item(GuiItemKind kind, const std::string& text) {
        const GuiItem* item = Pass().Find(kind, text);
        if (!item) {
            ADD_FAILURE() << "no " << engine::gui::GuiItemKindName(kind) << " \"" << text << "\" in\n"
                          << Pass().Describe();
            // Static, so that the returned reference outlives the call.
            static const GuiItem none;
            return none;
        }
        return *item;
    }
    bool Enabled(GuiItemKind kind, const std::string& text) { return Item(kind, text).state.enabled; }

    // Queues the click by caption and steps the frame in which the panel handles it. Tests that
    // check the resulting look step once more before they search the pass.
    void Click(const std::string& caption) {
        gui().QueueClick(caption);
        StepFrame();
    }

    // Queues the new address and the click for the same frame, then runs frames until the client
    // is open. The server must accept the handshake; the test with an unanswered one therefore
    // clicks for itself.
    void ConnectTo(const std::string& url) {
        gui().QueueEdit(Panel::AddressCaption, url);
        gui().QueueClick(Panel::ConnectCaption);
        StepFrame();
        // The socket is null until the panel has handled the click, so the pointer is tested
        // before its state.
        ASSERT_TRUE(RunUntil(
            [&] { return panel->socket && panel->socket->ReadyState() == websocket::WebSocketState::Open; }));
        StepFrame(); // a pass that shows the open state
    }

    // Splits the log at its line ends: "a\nb\n" gives {"a", "b"}, and a bare "\n" gives one empty
    // entry. Text after the last line end becomes an entry too, because substr takes the rest when
    // find returns npos. The view points into logText, so the pieces are copied into strings that
    // stay valid when the log changes.
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        std::string_view log = panel->logText;
        while (!log.empty()) {
            size_t end = log.find(SharedConstants::LogLineEnd);
            entries.emplace_back(log.substr(0, end));
            log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        }
        return entries;
    }

    WebSocketPeer server;
    std::shared_ptr<Panel> panel;
};

} // namespace

// No frame is stepped here, so these are the values the panel has before its first pass.
TEST_F(WebSocketTestPanelTest, StartsWithItsInitialValues) {
    EXPECT_EQ(panel->address, Panel::DefaultAddress);
    EXPECT_EQ(panel->messageText, Panel::DefaultMessage);
    EXPECT_EQ(panel->socket, nullptr);
    EXPECT_TRUE(panel->logEnabled);
    EXPECT_EQ(panel->logText, "");
    EXPECT_EQ(panel->scroll, glm::vec2(0, 0));
    EXPECT_EQ(panel->openColor, (engine::Color{0.1f, 1, 0.1f, 1}));
    EXPECT_EQ(panel->closedColor, (engine::Color{1, 0.1f, 0.1f, 1}));
    EXPECT_EQ(panel->otherColor, (engine::Color{0.7f, 0.3f, 0.3f, 1}));
    // A single sum covers three counters: as long as none is negative, it is zero just when each
    // of them is.
    EXPECT_EQ(panel->sentCount + panel->receivedCount + panel->frames, 0);
    EXPECT_EQ(panel->seconds + panel->fps, 0.0f);
}

// The scale is the screen width / 800 and applies to both axes. The log gets the height left in
// scaled units after 270 for the rest: at 1280x720 that is 720 / 1.6 - 270 = 180, at 800x600 it is
// 600 - 270 = 330. 1920x1080 has the same proportions as 1280x720 and so gives 180 again, although
// its scale is 2.4.
TEST_F(WebSocketTestPanelTest, IsLaidOutInUnitsOfWhichTheScreenIs800Wide) {
    struct Case {
        int width, height;
        float scale, logHeight;
    };
    for (Case c :
         {Case{1280, 720, 1.6f, 720 / 1.6f - 270}, Case{800, 600, 1.0f, 330}, Case{1920, 1080, 2.4f, 180}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine::Screen::SetSize(c.width, c.height);
        StepFrame();
        const GuiItem& title = Item(GuiItemKind::Label, Panel::TitleCaption);
        // Only x and y are scaled; z keeps a factor of 1.
        EXPECT_FLOAT_EQ(title.state.matrix[0][0], c.scale);
        EXPECT_FLOAT_EQ(title.state.matrix[1][1], c.scale);
        EXPECT_FLOAT_EQ(title.state.matrix[2][2], 1.0f);
        EXPECT_FLOAT_EQ(title.state.matrix[3][0], 0.0f);
        EXPECT_FLOAT_EQ(*title.layout.width, 700);
        const GuiItem& fps = Item(GuiItemKind::Label, "FPS: 0.0");
        EXPECT_EQ(*fps.layout.width, 80);
        EXPECT_EQ(fps.state.contentColor, panel->openColor);
        EXPECT_EQ(Item(GuiItemKind::Label, Panel::StateCaption).state.contentColor, engine::Color::White());
        EXPECT_EQ(*Item(GuiItemKind::Label, Panel::StateCaption).layout.width, 36);
        EXPECT_EQ(*Item(GuiItemKind::Label, "Closed").layout.width, 120);
        EXPECT_FLOAT_EQ(*Item(GuiItemKind::Label, Panel::AddressCaption).layout.width, 790);
        EXPECT_FLOAT_EQ(*Item(GuiItemKind::TextField, Panel::AddressCaption).layout.width, 790);
        const GuiItem& message = Item(GuiItemKind::TextArea, Panel::MessageCaption);
        EXPECT_FLOAT_EQ(*message.layout.width, 790);
        EXPECT_EQ(*message.layout.minHeight, 50);
        auto views = Pass().All(GuiItemKind::BeginScrollView);
        ASSERT_EQ(views.size(), 1u);
        EXPECT_FLOAT_EQ(*views[0]->layout.width, 790);
        EXPECT_NEAR(*views[0]->layout.maxHeight, c.logHeight, 1e-3);
    }
    // The rows, in order: title, state, buttons, sends, counters.
    auto rows = Pass().TopLevelGroups();
    // rows holds indexes into the pass's items. After the five rows named above comes a sixth
    // group, the scroll view with the log. The pass is the one from the loop's last case,
    // 1920x1080.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(Pass().Children(rows[2])[0]->text, Panel::ConnectCaption);
    EXPECT_EQ(Pass().Children(rows[3]).size(), 4u);
    EXPECT_EQ(Pass().Children(rows[4])[0]->kind, GuiItemKind::Toggle);
    EXPECT_EQ(Pass().items[rows[5]].kind, GuiItemKind::BeginScrollView);
}

// A null socket is drawn like a closed client: same label, same color. The log switch and the
// clear button work on the panel's own data, so they stay enabled without a client.
TEST_F(WebSocketTestPanelTest, WithNoClientOnlyConnectingIsPossible) {
    StepFrame();
    EXPECT_EQ(Item(GuiItemKind::Label, "Closed").state.contentColor, panel->closedColor);
    EXPECT_TRUE(Enabled(GuiItemKind::TextField, Panel::AddressCaption));
    EXPECT_TRUE(Enabled(GuiItemKind::Button, Panel::ConnectCaption));
    EXPECT_FALSE(Enabled(GuiItemKind::Button, Panel::CloseCaption));
    EXPECT_FALSE(Enabled(GuiItemKind::TextArea, Panel::MessageCaption));
    for (const char* send : {Panel::SendTextCaption, Panel::SendBytesCaption, Panel::SendHundredTextsCaption,
                             Panel::SendHundredBytesCaption})
        EXPECT_FALSE(Enabled(GuiItemKind::Button, send)) << send;
    EXPECT_TRUE(Enabled(GuiItemKind::Toggle, Panel::LogSwitchCaption));
    EXPECT_TRUE(Enabled(GuiItemKind::Button, Panel::ClearCaption));

    // A disabled button reports no click.
    Click(Panel::SendTextCaption);
    // The message field still holds its non-empty default, so the zero comes from the disabled
    // button and not from the rule that empty messages are not sent.
    EXPECT_EQ(panel->sentCount, 0);
    EXPECT_EQ(panel->logText, "");
}

// Walks one connection through its whole life against a server that sends each message back. The
// test waits for every reply before its next step, which is what makes the order of the log
// entries predictable.
TEST_F(WebSocketTestPanelTest, ConnectsSendsReceivesAndCloses) {
    ConnectTo(server.Url());
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Connecting...", "Connected to " + server.Url()}));
    EXPECT_EQ(Item(GuiItemKind::Label, "Open").state.contentColor, panel->openColor);
    EXPECT_FALSE(Enabled(GuiItemKind::Button, Panel::ConnectCaption));
    EXPECT_FALSE(Enabled(GuiItemKind::TextField, Panel::AddressCaption));
    EXPECT_TRUE(Enabled(GuiItemKind::Button, Panel::CloseCaption));
    EXPECT_TRUE(Enabled(GuiItemKind::TextArea, Panel::MessageCaption));
    EXPECT_TRUE(Enabled(GuiItemKind::Button, Panel::SendTextCaption));

    Click(Panel::SendTextCaption);
    ASSERT_TRUE(RunUntil([&] { return panel->receivedCount == 1; }));
    // Counted in bytes: h 1, \xC3\xA9 2, llo 3, the space 1 and Smile 4 make 11. In UTF-16 units
    // it would be 8, so the logged size shows that bytes are counted.
    std::string text = "h\xC3\xA9llo " + Smile; // 11 bytes
    gui().QueueEdit(Panel::MessageCaption, text);
    // The edit gets a frame of its own, so the new text is in place before the click that sends
    // it.
    StepFrame();
    Click(Panel::SendBytesCaption);
    ASSERT_TRUE(RunUntil([&] { return panel->receivedCount == 2; }));
    // The last reply may have come after its frame was drawn; one more pass shows the final
    // counters.
    StepFrame();
    EXPECT_TRUE(Pass().Shows("Sent: 2"));
    EXPECT_TRUE(Pass().Shows("Received: 2"));

    Click(Panel::CloseCaption);
    ASSERT_TRUE(RunUntil([&] { return panel->socket->ReadyState() == websocket::WebSocketState::Closed; }));
    // The last entry ends right after the colon and space because the close carries no reason
    // text.
    EXPECT_EQ(Entries(), (std::vector<std::string>{
                             "Connecting...",
                             "Connected to " + server.Url(),
                             "Sent text: Hello from Quenmark",
                             "Received text: Hello from Quenmark",
                             "Sent bytes: " + text + " (11 bytes)",
                             "Received bytes: " + text + " (11 bytes)",
                             "Closing...",
                             "Closed (Normal): ",
                         }));
    EXPECT_EQ(panel->sentCount, 2);
    StepFrame();
    EXPECT_TRUE(Enabled(GuiItemKind::Button, Panel::ConnectCaption));
}

TEST_F(WebSocketTestPanelTest, WhileConnectingTheConnectButtonSaysSoAndIsDisabled) {
    gui().QueueEdit(Panel::AddressCaption, server.Url("/silent"));
    Click(Panel::ConnectCaption);
    StepFrame();
    const GuiItem& connect = Item(GuiItemKind::Button, Panel::ConnectingText);
    EXPECT_FALSE(connect.state.enabled);
    EXPECT_EQ(Item(GuiItemKind::Label, "Connecting").state.contentColor, panel->otherColor);
    EXPECT_FALSE(Enabled(GuiItemKind::Button, Panel::CloseCaption));
    EXPECT_FALSE(Enabled(GuiItemKind::Button, Panel::SendTextCaption));
}

TEST_F(WebSocketTestPanelTest, WhileClosingTheCloseButtonSaysSoAndIsDisabled) {
    // A server that never answers the close keeps the client closing.
    WebSocketRawPeer deaf({"deaf"});
    ConnectTo(deaf.Url());
    Click(Panel::CloseCaption);
    StepFrame();
    const GuiItem& close = Item(GuiItemKind::Button, Panel::ClosingText);
    EXPECT_FALSE(close.state.enabled);
    EXPECT_EQ(Item(GuiItemKind::Label, "Closing").state.contentColor, panel->otherColor);
    EXPECT_FALSE(Enabled(GuiItemKind::Button, Panel::ConnectCaption));
    EXPECT_EQ(Entries().back(), Panel::ClosingText);
}

// One stepped frame sends the whole burst, so sentCount is already 100 right after the click,
// before any waiting. Each message gets its number in front: "1. x" up to "100. x".
TEST_F(WebSocketTestPanelTest, ABurstSendsAHundredNumberedMessagesInOnePass) {
    ConnectTo(server.Url());
    gui().QueueEdit(Panel::MessageCaption, "x");
    StepFrame();
    Click(Panel::SendHundredTextsCaption);
    EXPECT_EQ(panel->sentCount, 100);
    // Waiting for all hundred replies keeps the second burst's entries behind those of the first.
    ASSERT_TRUE(RunUntil([&] { return panel->receivedCount == 100; }));
    Click(Panel::SendHundredBytesCaption);
    EXPECT_EQ(panel->sentCount, 200);
    ASSERT_TRUE(RunUntil([&] { return panel->receivedCount == 200; }));

    auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u + 400);
    // Entries 0 and 1 come from connecting. With n from 1 to 100 the four blocks follow: 2 to 101
    // sent texts, 102 to 201 their replies, 202 to 301 sent bytes, 302 to 401 their replies. Sent
    // entries stand together because the burst is logged within one frame, before its first reply.
    // The byte count grows with the number: "1. x" has 4 bytes, "100. x" has 6.
    for (int n = 1; n <= 100; ++n) {
        std::string message = std::to_string(n) + ". x";
        std::string bytes = " (" + std::to_string(message.size()) + " bytes)";
        EXPECT_EQ(entries[1 + n], "Sent text: " + message);
        EXPECT_EQ(entries[101 + n], "Received text: " + message);
        EXPECT_EQ(entries[201 + n], "Sent bytes: " + message + bytes);
        EXPECT_EQ(entries[301 + n], "Received bytes: " + message + bytes);
    }
}

// The connection is open here, so it is the empty text that keeps the four buttons from sending.
TEST_F(WebSocketTestPanelTest, AnEmptyMessageSendsNothing) {
    ConnectTo(server.Url());
    std::string before = panel->logText;
    gui().QueueEdit(Panel::MessageCaption, "");
    StepFrame();
    for (const char* send : {Panel::SendTextCaption, Panel::SendBytesCaption, Panel::SendHundredTextsCaption,
                             Panel::SendHundredBytesCaption})
        Click(send);
    // The condition never holds, so this runs to its limit and gives a stray reply the chance to
    // show up. The result is of no interest.
    RunUntil([] { return false; }, 100);
    EXPECT_EQ(panel->sentCount, 0);
    EXPECT_EQ(panel->receivedCount, 0);
    EXPECT_EQ(panel->logText, before);
}

// An entry of up to 100 units is logged unchanged; a longer one keeps its first 100 and gets "..."
// after them, which makes it longer than the limit.
TEST_F(WebSocketTestPanelTest, EntriesAreCutAtAHundredUtf16Units) {
    struct Case {
        std::string entry, logged;
    };
    std::string e = "\xC3\xA9"; // one unit in two bytes
    std::string hundredE;
    for (int i = 0; i < 100; ++i)
        hundredE += e;
    // hundredE is 200 bytes but 100 units and stays whole, so the limit counts units. 98 letters
    // and Smile make exactly 100 and also fit; 99 letters and Smile make 101, and only the letters
    // are kept. An empty entry still writes its line end.
    Case cases[] = {
        {std::string(100, 'a'), std::string(100, 'a')},
        {std::string(101, 'a'), std::string(100, 'a') + "..."},
        {hundredE, hundredE},
        {hundredE + "z", hundredE + "..."},
        {std::string(98, 'a') + Smile, std::string(98, 'a') + Smile},
        // The 100th unit is the first half of a pair: the whole character goes.
        {std::string(99, 'a') + Smile, std::string(99, 'a') + "..."},
        {"", ""},
    };
    for (auto& c : cases) {
        // Emptied for each case, so the log can be compared with this one entry.
        panel->logText.clear();
        panel->AppendLog(c.entry);
        EXPECT_EQ(panel->logText, c.logged + SharedConstants::LogLineEnd) << c.entry;
    }
    // Appending also sets the scroll position. 2147483648 is 2 to the 31st, which a float holds
    // exactly and which lies far below the end of a log of this bounded size.
    EXPECT_EQ(panel->scroll.y, 2147483648.0f);
}

// The entries are plain ASCII, so bytes and units are the same and size() and substr() can stand
// in for the panel's unit count. Lengths vary with n % 13 but stay below 100, so no entry is
// shortened on the way in.
TEST_F(WebSocketTestPanelTest, TheLogKeepsExactlyItsLast22528Units) {
    std::string all;
    for (int n = 0; all.size() <= Panel::MaxLogLength + 200; ++n) {
        std::string entry = "entry " + std::to_string(n) + " " + std::string(40 + n % 13, '-');
        panel->AppendLog(entry);
        all += entry + SharedConstants::LogLineEnd;
    }
    ASSERT_GT(all.size(), Panel::MaxLogLength);
    // Trimming the front after each append must leave the same tail as cutting the complete text
    // once.
    EXPECT_EQ(panel->logText, all.substr(all.size() - Panel::MaxLogLength));
    // The oldest entry left is cut in the middle.
    EXPECT_NE(panel->logText.rfind("entry ", 0), 0u);
}

TEST_F(WebSocketTestPanelTest, TheLogBoundNeverSplitsACharacter) {
    // Entries of 50 two-unit characters alternate with short ones of an odd length, so the cut
    // sometimes falls inside a pair; the pair then goes whole.
    std::string pairs;
    for (int i = 0; i < 50; ++i)
        pairs += Smile;
    bool cutShort = false;
    for (int n = 0; n < 700; ++n) {
        std::string entry = n % 2 ? pairs : "xy";
        panel->AppendLog(entry);
        size_t length = Utf16Length(panel->logText);
        ASSERT_LE(length, Panel::MaxLogLength);
        ASSERT_TRUE(websocket::IsUtf8(panel->logText)) << "after entry " << n;
        ASSERT_EQ(panel->logText.substr(panel->logText.size() - entry.size() - 1), entry + "\n");
        if (n > 500) {
            ASSERT_GE(length, Panel::MaxLogLength - 1);
            cutShort |= length == Panel::MaxLogLength - 1;
        }
    }
    EXPECT_TRUE(cutShort);
}

TEST_F(WebSocketTestPanelTest, WithTheLogOffMessagesStillCountButLeaveNoTrace) {
    ConnectTo(server.Url());
    // Set after connecting, because the connection's entries move the scroll position themselves.
    // The odd values reveal any later move.
    panel->scroll = {3, 4};
    Click(Panel::LogSwitchCaption);
    EXPECT_FALSE(panel->logEnabled);
    std::string before = panel->logText;
    Click(Panel::SendTextCaption);
    Click(Panel::SendBytesCaption);
    // Both replies are awaited, so received messages are covered by the checks as well as sent
    // ones.
    ASSERT_TRUE(RunUntil([&] { return panel->receivedCount == 2; }));
    EXPECT_EQ(panel->sentCount, 2);
    EXPECT_EQ(panel->logText, before);
    EXPECT_EQ(panel->scroll, glm::vec2(3, 4));

    Click(Panel::LogSwitchCaption);
    EXPECT_TRUE(panel->logEnabled);
    Click(Panel::SendTextCaption);
    EXPECT_EQ(Entries().back(), "Sent text: Hello from Quenmark");
}

// The fields are filled by hand, so no connection is needed to have something to clear.
TEST_F(WebSocketTestPanelTest, ClearEmptiesTheLogAndCountersButNotTheFrameRate) {
    panel->AppendLog("something");
    panel->sentCount = 7;
    panel->receivedCount = 9;
    panel->fps = 42.5f;
    Click(Panel::ClearCaption);
    EXPECT_EQ(panel->logText, "");
    EXPECT_EQ(panel->sentCount, 0);
    EXPECT_EQ(panel->receivedCount, 0);
    // Not compared with 42.5: the frame that handles the click may complete a measuring window and
    // store a new rate.
    EXPECT_GT(panel->fps, 0.0f);
    StepFrame();
    EXPECT_TRUE(Pass().Shows("Sent: 0"));
    EXPECT_TRUE(Pass().Shows("Received: 0"));
}

TEST_F(WebSocketTestPanelTest, AMessageNeitherTextNorBinaryCountsWithoutAnEntry) {
    websocket::WebSocket sender("ws://127.0.0.1:1/");
    panel->OnSocketMessage(sender, websocket::MessageEventArgs(websocket::MessageType::Other, {}));
    EXPECT_EQ(panel->receivedCount, 1);
    EXPECT_EQ(panel->logText, "");
    // A binary payload that is not UTF-8 is logged as far as it reads, with its byte count.
    panel->OnSocketMessage(sender, websocket::MessageEventArgs(websocket::MessageType::Binary, {0x41, 0xFF}));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Received bytes: A\xEF\xBF\xBD (2 bytes)"}));
}

TEST_F(WebSocketTestPanelTest, FramesPerSecondOverWindowsOfHalfASecond) {
    // The first frame of a run has no duration; the panel starts counting after it.
    engine::SceneManager::SetActiveScene({"Empty", {}});
    StepFrame();
    auto object = std::make_shared<engine::GameObject>("WebSocketTest");
    panel = object->AddComponent<Panel>();
    engine::SceneManager::SetActiveScene({"WebSocketTest", {object}});

    // The first 0.25 s frame leaves the window open and the rate at 0. The second brings it to 0.5
    // s: 2 / 0.5 = 4 frames per second, and both counters start again from zero.
    StepFrame(250);
    EXPECT_EQ(panel->frames, 1);
    EXPECT_FLOAT_EQ(panel->seconds, 0.25f);
    EXPECT_EQ(panel->fps, 0.0f);
    StepFrame(250);
    EXPECT_FLOAT_EQ(panel->fps, 4.0f);
    EXPECT_EQ(panel->frames, 0);
    EXPECT_EQ(panel->seconds, 0.0f);
    // The pass of the frame that closes the window already shows the new rate, so the rate is
    // worked out before the drawing.
    EXPECT_TRUE(Pass().Shows("FPS: 4.0"));

    // A window is the shortest run of whole frames that lasts 0.5 s: here three frames of 0.2 s.
    StepFrames(2, 200);
    // Two frames make 0.4 s, too short for a window, so the old rate stays. The third makes 0.6 s
    // and gives 3 / 0.6 = 5.
    EXPECT_FLOAT_EQ(panel->fps, 4.0f);
    StepFrame(200);
    // Compared with a tolerance because 0.2 has no exact binary form, unlike the 0.25 used above.
    EXPECT_NEAR(panel->fps, 3 / 0.6f, 1e-4);
}

TEST_F(WebSocketTestPanelTest, FailuresAreLoggedAsTheClientReportsThem) {
    gui().QueueEdit(Panel::AddressCaption,
                    "ws://127.0.0.1:" + std::to_string(testing_support::TestHttpServer::RefusedPort()) +
                        "/echo");
    Click(Panel::ConnectCaption);
    // A refused connection ends in three entries: the attempt, the error and the close. Waiting
    // for the count avoids reading the log between the last two.
    ASSERT_TRUE(RunUntil([&] { return Entries().size() == 3; }));
    auto entries = Entries();
    EXPECT_EQ(entries[0], "Connecting...");
    // Checks the start of the entry up to the port, whose number is left open.
    EXPECT_EQ(entries[1].rfind("Error: Cannot connect to 127.0.0.1:", 0), 0u) << entries[1];
    // The client's message is long: the entry is cut and marked.
    EXPECT_EQ(Utf16Length(entries[1]), 100u + 3);
    // substr counts bytes, which equal units here because the message is plain ASCII.
    EXPECT_EQ(entries[1].substr(100), SharedConstants::TrailingMark);
    EXPECT_EQ(entries[2], "Closed (Abnormal): The connection could not be opened");

    // Connecting again makes a new client.
    auto first = panel->socket;
    StepFrame();
    gui().QueueEdit(Panel::AddressCaption, server.Url());
    Click(Panel::ConnectCaption);
    EXPECT_NE(panel->socket, first);
    // The entries of the failed attempt are still in the log, so the last one is awaited rather
    // than a count.
    ASSERT_TRUE(RunUntil([&] { return Entries().back() == "Connected to " + server.Url(); }));
}

TEST_F(WebSocketTestPanelTest, TheGamesSceneHoldsThePanel) {
    // Copied into the fixture's assets folder, where the scene loader finds it by name. copy_file
    // throws if the target already exists.
    std::filesystem::copy_file(std::filesystem::path(QUENMARK_BUILD_ASSETS_DIR) / "Scenes" /
                                   "WebSocketTest.scene.json",
                               assetsDir / "Scenes" / "WebSocketTest.scene.json");
    ASSERT_TRUE(engine::SceneManager::LoadSceneNow("WebSocketTest"));
    // Drops what was recorded before the load, so the pass checked below comes from the loaded
    // scene and not from the panel made in SetUp.
    gui().Reset();
    StepFrame();
    EXPECT_TRUE(Pass().Shows(Panel::TitleCaption));
    EXPECT_TRUE(Pass().Shows(Panel::DefaultAddress));
}
