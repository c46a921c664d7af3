/*
 * Redraws the panel from the component's fields in each GUI pass, with the buttons acting at once
 * inside the drawing code. Connect makes a client and hooks its events; the event handlers and
 * send methods report through AppendLog, which keeps the shared logText bounded. The client's
 * state, read once near the top of DrawGui, decides which controls are enabled. CountFrames runs
 * from Update, apart from the drawing, and hands over its result in fps.
 */
#include "Launcher/Tools/WebSocketTestPanel.h"

#include "ShareLib/SharedConstants.h"
#include "engine/core/Time.h"
#include "engine/gui/GUI.h"
#include "engine/scene/ComponentRegistry.h"
#include "engine/world/Screen.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cstdio>
#include <vector>

QUENMARK_REGISTER_COMPONENT(WebSocketTestPanel);

using engine::gui::GUI;
using websocket::WebSocketState;

namespace {

// Fills {0}, {1}... with the values in order.
std::string Fill(std::string_view format, std::initializer_list<std::string> values) {
    // Copies the format in one pass and does not scan inserted values again, so a message that
    // itself contains {1} is logged as typed.
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 2 < format.size() && format[i + 2] == '}') {
            // A character below '0' wraps to a huge index and one above '9' gives at least 10, so
            // the size test leaves such braces as plain text.
            size_t index = static_cast<size_t>(format[i + 1] - '0');
            if (index < values.size()) {
                text += *(values.begin() + index);
                i += 2;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

// Texts are UTF-8; their lengths count UTF-16 code units, where a character beyond U+FFFF takes
// two. Cuts keep such a pair whole, so a cut never leaves half a character behind.
size_t UnitsOf(unsigned char lead) {
    // Judged by one byte: a four-byte lead counts 2, a continuation byte 0 and other bytes 1.
    // Summing over bytes therefore gives the UTF-16 length without decoding.
    return lead >= 0xF0 ? 2 : (lead & 0xC0) == 0x80 ? 0 : 1;
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (char c : text)
        units += UnitsOf(static_cast<unsigned char>(c));
    return units;
}

// The byte length of the longest start of `text` that holds at most `limit` units.
size_t PrefixBytes(std::string_view text, size_t limit) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t next = UnitsOf(static_cast<unsigned char>(text[i]));
        // Continuation bytes add nothing and never stop the loop, so the cut falls before a lead
        // byte. With limit 100, 99 ASCII letters and then an emoji, 99 + 2 exceeds the limit and
        // the result is 99.
        if (next > 0 && units + next > limit)
            return i;
        units += next;
    }
    return text.size();
}

// The byte offset where the shortest end of `text` that holds at most `limit` units begins.
size_t SuffixStart(std::string_view text, size_t limit) {
    size_t excess = Utf16Length(text);
    if (excess <= limit)
        return 0;
    excess -= limit;
    size_t dropped = 0;
    size_t i = 0;
    // Drops whole characters from the front until the excess is gone. With an excess of 1 and an
    // emoji in front, 2 units go and the rest ends up one below the limit.
    while (i < text.size() && dropped < excess) {
        dropped += UnitsOf(static_cast<unsigned char>(text[i]));
        ++i;
        while (i < text.size() && UnitsOf(static_cast<unsigned char>(text[i])) == 0)
            ++i;
    }
    return i;
}

std::string FormatFps(float fps) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(fps));
    return Fill(WebSocketTestPanel::FpsFormat, {number});
}

} // namespace

WebSocketTestPanel::WebSocketTestPanel()
    : address(DefaultAddress), messageText(DefaultMessage), logEnabled(true), sentCount(0), receivedCount(0),
      scroll(0, 0), openColor{0.1f, 1, 0.1f, 1}, closedColor{1, 0.1f, 0.1f, 1}, otherColor{0.7f, 0.3f, 0.3f,
                                                                                           1},
      frames(0), seconds(0), fps(0) {}

// Drawing -----------------------------------------------------------------------------------------

void WebSocketTestPanel::DrawGui() {
    // Laid out in units of which the screen is 800 wide, whatever its size in pixels.
    float screenWidth = static_cast<float>(engine::Screen::Width());
    float screenHeight = static_cast<float>(engine::Screen::Height());
    // A screen 1600 pixels wide gives s = 2, so a layout unit is two pixels and width comes to
    // 790. Pixel sizes must be divided by s before they are used in the layout.
    float s = screenWidth / 800.0f;
    GUI::SetMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(s, s, 1.0f)));
    float width = screenWidth / s - 10;

    // Before the first Connect there is no client; counting that as Closed enables the address
    // field and the connect button.
    WebSocketState state = socket ? socket->ReadyState() : WebSocketState::Closed;
    const engine::Color white = engine::Color::White();

    GUI::BeginHorizontal();
    GUI::Label(TitleCaption, {.width = screenWidth / s - 100});
    GUI::SetContentColor(openColor);
    GUI::Label(FormatFps(fps), {.width = 80});
    GUI::SetContentColor(white);
    GUI::EndHorizontal();

    GUI::BeginHorizontal();
    GUI::Label(StateCaption, {.width = 36});
    GUI::SetContentColor(state == WebSocketState::Closed ? closedColor
                         : state == WebSocketState::Open ? openColor
                                                         : otherColor);
    GUI::Label(Fill(StateFormat, {websocket::ReadyStateName(state)}), {.width = 120});
    GUI::SetContentColor(white);
    GUI::EndHorizontal();

    // The address can be edited only while closed, so it still names the running connection when
    // OnSocketOpen logs it.
    GUI::SetEnabled(state == WebSocketState::Closed);
    GUI::Label(AddressCaption, {.width = width});
    address = GUI::TextField(address, {.width = width});

    GUI::BeginHorizontal();
    GUI::SetEnabled(state == WebSocketState::Closed);
    if (GUI::Button(state == WebSocketState::Connecting ? ConnectingText : ConnectCaption))
        Connect();
    // Stays in force for the close button, the message area and the send buttons, down to the
    // reset before the log switch. Those buttons use socket without a null test, and an Open state
    // implies that it exists.
    GUI::SetEnabled(state == WebSocketState::Open);
    if (GUI::Button(state == WebSocketState::Closing ? ClosingText : CloseCaption)) {
        AppendLog(ClosingText);
        socket->CloseAsync();
    }
    GUI::EndHorizontal();

    GUI::Label(MessageCaption);
    messageText = GUI::TextArea(messageText, {.width = width, .minHeight = 50});

    GUI::BeginHorizontal();
    if (GUI::Button(SendTextCaption) && !messageText.empty())
        SendText(messageText);
    if (GUI::Button(SendBytesCaption) && !messageText.empty())
        SendBytes(messageText);
    if (GUI::Button(SendHundredTextsCaption) && !messageText.empty()) {
        // Numbers each message from 1, as in "1. Hello from Quenmark", so that gaps or a changed
        // order show at the receiving end. Each send also adds its own log entry and raises the
        // counter.
        for (int n = 1; n <= BurstCount; ++n)
            SendText(std::to_string(n) + BurstSeparator + messageText);
    }
    if (GUI::Button(SendHundredBytesCaption) && !messageText.empty()) {
        for (int n = 1; n <= BurstCount; ++n)
            SendBytes(std::to_string(n) + BurstSeparator + messageText);
    }
    GUI::EndHorizontal();

    GUI::SetEnabled(true);
    GUI::BeginHorizontal();
    logEnabled = GUI::Toggle(logEnabled, LogSwitchCaption);
    GUI::Label(Fill(SentCountFormat, {std::to_string(sentCount)}));
    GUI::Label(Fill(ReceivedCountFormat, {std::to_string(receivedCount)}));
    GUI::EndHorizontal();

    // Clears the log and both counters together; the connection and the frame rate are left alone.
    if (GUI::Button(ClearCaption)) {
        logText.clear();
        sentCount = 0;
        receivedCount = 0;
    }

    // The 270 units are kept for the controls above: on a 1600 x 900 screen the log gets 450 - 270
    // = 180 units of height.
    scroll = GUI::BeginScrollView(scroll, {.width = width, .maxHeight = screenHeight / s - 270});
    GUI::Label(logText);
    GUI::EndScrollView();
}

void WebSocketTestPanel::Connect() {
    // The previous client, closed by now, goes with its handlers.
    socket = std::make_shared<websocket::WebSocket>(address);
    // The handlers are attached before ConnectAsync, so no event of the new connection can come
    // before them. They capture this panel by pointer and do not keep it alive.
    socket->OnOpen.Add([this](websocket::WebSocket& sender, const websocket::OpenEventArgs& args) {
        OnSocketOpen(sender, args);
    });
    socket->OnMessage.Add([this](websocket::WebSocket& sender, const websocket::MessageEventArgs& args) {
        OnSocketMessage(sender, args);
    });
    socket->OnClose.Add([this](websocket::WebSocket& sender, const websocket::CloseEventArgs& args) {
        OnSocketClose(sender, args);
    });
    socket->OnError.Add([this](websocket::WebSocket& sender, const websocket::ErrorEventArgs& args) {
        OnSocketError(sender, args);
    });
    AppendLog(ConnectingText);
    socket->ConnectAsync();
}

// Needs an existing client. The counter goes up once the message is handed over, whether or not it
// later arrives.
void WebSocketTestPanel::SendText(const std::string& text) {
    socket->SendAsync(text);
    AppendLog(Fill(SentTextEntryFormat, {text}));
    ++sentCount;
}

void WebSocketTestPanel::SendBytes(const std::string& text) {
    // Sends the UTF-8 bytes of the text unchanged, so the logged size counts bytes and can exceed
    // the number of characters.
    socket->SendAsync(std::vector<uint8_t>(text.begin(), text.end()));
    AppendLog(Fill(SentBytesEntryFormat, {text, std::to_string(text.size())}));
    ++sentCount;
}

// Frame rate --------------------------------------------------------------------------------------

void WebSocketTestPanel::CountFrames() {
    ++frames;
    seconds += engine::Time::DeltaTime();
    // Averages over at least half a second to keep the number readable: 30 frames in 0.5 seconds
    // show as 60. Frames and seconds restart together, so each average covers its own span.
    if (seconds >= 0.5f) {
        fps = static_cast<float>(frames) / seconds;
        frames = 0;
        seconds = 0;
    }
}

// Log ---------------------------------------------------------------------------------------------

void WebSocketTestPanel::AppendLog(const std::string& text) {
    // Switching the log off drops new entries but keeps the old ones, and the counters go on
    // counting.
    if (!logEnabled)
        return;
    // The limit applies to the entry's text; the trailing mark and the line end come on top of it.
    size_t kept = PrefixBytes(text, MaxEntryLength);
    if (kept < text.size())
        logText.append(text, 0, kept).append(SharedConstants::TrailingMark);
    else
        logText += text;
    logText += SharedConstants::LogLineEnd;
    // Trims after the line end is added, so the bound holds for the complete log. The cut goes by
    // length and can leave the oldest entry without its beginning.
    logText.erase(0, SuffixStart(logText, MaxLogLength));
    scroll.y = 2147483648.0f; // past any end: the view shows the newest entries
}

// Client events -----------------------------------------------------------------------------------

void WebSocketTestPanel::OnSocketOpen(websocket::WebSocket&, const websocket::OpenEventArgs&) {
    AppendLog(Fill(OpenEntryFormat, {address}));
}

void WebSocketTestPanel::OnSocketMessage(websocket::WebSocket&, const websocket::MessageEventArgs& args) {
    if (args.IsBinary())
        AppendLog(Fill(BinaryMessageEntryFormat, {args.Data(), std::to_string(args.RawData().size())}));
    else if (args.IsText())
        AppendLog(Fill(TextMessageEntryFormat, {args.Data()}));
    // Counts a message that is neither binary nor text as well, although no entry is logged for
    // it.
    ++receivedCount;
}

void WebSocketTestPanel::OnSocketClose(websocket::WebSocket&, const websocket::CloseEventArgs& args) {
    AppendLog(Fill(CloseEntryFormat, {args.CodeName(), args.reason}));
}

void WebSocketTestPanel::OnSocketError(websocket::WebSocket&, const websocket::ErrorEventArgs& args) {
    AppendLog(Fill(ErrorEntryFormat, {args.message}));
}
