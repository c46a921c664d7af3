#pragma once

#include "engine/scene/Component.h"
#include "engine/world/Color.h"
#include "websocket/WebSocket.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <memory>
#include <string>

// A developer's test screen for WebSocket servers, drawn with the immediate-mode GUI: connect to a
// typed address, send the typed message as text or bytes, once or in bursts of 100, and watch the
// state, the counters, the frame rate and a bounded log of everything that happened.
class WebSocketTestPanel : public engine::Component {
public:
    // Fixed texts. {0} and {1} are filled with the values the entry or caption names.
    static constexpr const char* DefaultAddress = "ws://127.0.0.1:8080/echo";
    static constexpr const char* DefaultMessage = "Hello from Quenmark";
    static constexpr const char* TitleCaption = "WebSocket test";
    static constexpr const char* FpsFormat = "FPS: {0}";
    static constexpr const char* StateCaption = "State:";
    static constexpr const char* StateFormat = "{0}";
    static constexpr const char* AddressCaption = "Address:";
    static constexpr const char* ConnectCaption = "Connect";
    static constexpr const char* ConnectingText = "Connecting...";
    static constexpr const char* CloseCaption = "Close";
    static constexpr const char* ClosingText = "Closing...";
    static constexpr const char* MessageCaption = "Message:";
    static constexpr const char* SendTextCaption = "Send text";
    static constexpr const char* SendBytesCaption = "Send bytes";
    static constexpr const char* SendHundredTextsCaption = "Send 100 texts";
    static constexpr const char* SendHundredBytesCaption = "Send 100 bytes";
    static constexpr const char* LogSwitchCaption = "Log";
    static constexpr const char* SentCountFormat = "Sent: {0}";
    static constexpr const char* ReceivedCountFormat = "Received: {0}";
    static constexpr const char* ClearCaption = "Clear";
    static constexpr const char* SentTextEntryFormat = "Sent text: {0}";
    static constexpr const char* SentBytesEntryFormat = "Sent bytes: {0} ({1} bytes)";
    static constexpr const char* BurstSeparator = ". ";
    static constexpr const char* OpenEntryFormat = "Connected to {0}";
    static constexpr const char* TextMessageEntryFormat = "Received text: {0}";
    static constexpr const char* BinaryMessageEntryFormat = "Received bytes: {0} ({1} bytes)";
    static constexpr const char* CloseEntryFormat = "Closed ({0}): {1}";
    static constexpr const char* ErrorEntryFormat = "Error: {0}";

    // Bounds of the log, in UTF-16 code units as a person counts characters.
    static constexpr size_t MaxEntryLength = 100;
    static constexpr size_t MaxLogLength = 22528;
    static constexpr int BurstCount = 100;

    WebSocketTestPanel();

    void Update() override { CountFrames(); }
    void OnGUI() override { DrawGui(); }

    void DrawGui();
    void CountFrames();
    void AppendLog(const std::string& text);

    void OnSocketOpen(websocket::WebSocket& sender, const websocket::OpenEventArgs& args);
    void OnSocketMessage(websocket::WebSocket& sender, const websocket::MessageEventArgs& args);
    void OnSocketClose(websocket::WebSocket& sender, const websocket::CloseEventArgs& args);
    void OnSocketError(websocket::WebSocket& sender, const websocket::ErrorEventArgs& args);

    std::string address;
    std::string messageText;
    std::shared_ptr<websocket::WebSocket> socket;
    bool logEnabled;
    std::string logText;
    int32_t sentCount;
    int32_t receivedCount;
    glm::vec2 scroll;
    engine::Color openColor;
    engine::Color closedColor;
    engine::Color otherColor;
    int32_t frames;
    float seconds;
    float fps;

private:
    void Connect();
    void SendText(const std::string& text);
    void SendBytes(const std::string& text);
};
