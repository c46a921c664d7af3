#include "websocket/WebSocket.h"
#include "engine/core/Log.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestWebSocketServer.h"

#include <chrono>
#include <future>
#include <thread>

using namespace testing_support;
using namespace websocket;
using namespace std::chrono_literals;
using Handshake = TestWebSocketServer::Handshake;

namespace {

std::vector<uint8_t> ToBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Keeps the connection until the client closes or leaves, answering nothing.
void HoldUntilClosed(WebSocketSession& session) {
    while (auto message = session.Read(5s))
        if (message->opcode == Opcode::Close)
            return;
}

// What a client raised, in order, with the thread and the frame each event came in.
struct Recorder {
    std::vector<std::string> events;
    std::vector<MessageEventArgs> messages;
    std::vector<CloseEventArgs> closes;
    std::vector<std::string> errors;
    std::vector<WebSocketState> statesSeen; // the ready state inside each handler
    std::vector<bool> inFrame;
    std::vector<std::thread::id> threads;
    const bool* frameRunning = nullptr;

    void Attach(WebSocket& socket) {
        socket.OnOpen.Add([this](WebSocket& sender, const OpenEventArgs&) { Note(sender, "open"); });
        socket.OnMessage.Add([this](WebSocket& sender, const MessageEventArgs& message) {
            messages.push_back(message);
            Note(sender, message.IsText() ? "text:" + message.Data()
                                          : "binary:" + std::to_string(message.RawData().size()));
        });
        socket.OnClose.Add([this](WebSocket& sender, const CloseEventArgs& close) {
            closes.push_back(close);
            Note(sender, "close:" + std::to_string(close.code));
        });
        socket.OnError.Add([this](WebSocket& sender, const ErrorEventArgs& error) {
            errors.push_back(error.message);
            Note(sender, "error");
        });
    }
    void Note(WebSocket& sender, std::string event) {
        events.push_back(std::move(event));
        statesSeen.push_back(sender.ReadyState());
        inFrame.push_back(frameRunning && *frameRunning);
        threads.push_back(std::this_thread::get_id());
    }
    bool Closed() const { return !closes.empty(); }
};

class WebSocketTest : public EngineFixture {
protected:
    // Real-time frames until the condition holds; each frame is marked while it runs.
    bool Frames(const std::function<bool()>& condition, double timeoutMs = 10000) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(2ms);
            frameRunning = true;
            StepFrame(2);
            frameRunning = false;
        }
        return condition();
    }

    std::unique_ptr<WebSocket> Open(const std::string& address) {
        auto socket = std::make_unique<WebSocket>(address);
        record.frameRunning = &frameRunning;
        record.Attach(*socket);
        socket->ConnectAsync();
        EXPECT_TRUE(Frames([&] { return socket->ReadyState() != WebSocketState::Connecting; }));
        return socket;
    }

    // A failed connection: an error saying `says`, then Abnormal, and never open.
    void ExpectFailed(WebSocket& socket, const std::string& says) {
        ASSERT_TRUE(Frames([&] { return record.Closed(); }));
        ASSERT_EQ(record.errors.size(), 1u) << testing::PrintToString(record.events);
        EXPECT_NE(record.errors[0].find(says), std::string::npos) << record.errors[0];
        EXPECT_EQ(record.events, (std::vector<std::string>{"error", "close:1006"}));
        EXPECT_EQ(record.closes[0].CodeName(), "Abnormal");
        EXPECT_EQ(socket.ReadyState(), WebSocketState::Closed);
    }

    TestWebSocketServer server;
    Recorder record;
    bool frameRunning = false;
};

} // namespace

TEST_F(WebSocketTest, TextAndBinaryComeBackFromTheEcho) {
    auto socket = Open(server.Url());
    ASSERT_EQ(socket->ReadyState(), WebSocketState::Open);
    std::string big(70000, 'b'); // beyond the 16-bit length
    socket->SendAsync("h\xC3\xA9llo \xE2\x82\xAC");
    socket->SendAsync(std::vector<uint8_t>{0x00, 0xFF, 0x41});
    socket->SendAsync(ToBytes(big));
    socket->SendAsync(std::string(200, 't'));
    socket->SendAsync("");
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 5; }));

    EXPECT_TRUE(record.messages[0].IsText());
    EXPECT_EQ(record.messages[0].Data(), "h\xC3\xA9llo \xE2\x82\xAC");
    EXPECT_TRUE(record.messages[1].IsBinary());
    EXPECT_EQ(record.messages[1].RawData(), (std::vector<uint8_t>{0x00, 0xFF, 0x41}));
    // A binary payload read as text: the byte that is not UTF-8 becomes U+FFFD.
    EXPECT_EQ(record.messages[1].Data(), std::string("\0\xEF\xBF\xBD"
                                                     "A",
                                                     5));
    EXPECT_EQ(record.messages[2].RawData().size(), big.size());
    EXPECT_EQ(record.messages[3].Data(), std::string(200, 't'));
    EXPECT_TRUE(record.messages[4].IsText());
    EXPECT_EQ(record.messages[4].Data(), "");
    EXPECT_TRUE(record.errors.empty());
}

TEST_F(WebSocketTest, AHundredMessagesKeepTheirOrder) {
    auto socket = Open(server.Url());
    for (int n = 1; n <= 100; ++n)
        socket->SendAsync(std::to_string(n) + ": x");
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 100; }));
    for (int n = 1; n <= 100; ++n)
        EXPECT_EQ(record.messages[n - 1].Data(), std::to_string(n) + ": x");
}

TEST_F(WebSocketTest, ReadyStateChangesAsTheEventsAreRaised) {
    WebSocket socket(server.Url());
    record.Attach(socket);
    EXPECT_EQ(socket.Address(), server.Url());
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closed);
    socket.ConnectAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Connecting);
    ASSERT_TRUE(Frames([&] { return !record.events.empty(); }));
    socket.CloseAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "close:1000"}));
    EXPECT_EQ(record.statesSeen, (std::vector<WebSocketState>{WebSocketState::Open, WebSocketState::Closed}));
    EXPECT_EQ(record.closes[0].CodeName(), "Normal");
    EXPECT_STREQ(ReadyStateName(WebSocketState::Connecting), "Connecting");
    EXPECT_STREQ(ReadyStateName(WebSocketState::Closing), "Closing");
}

TEST_F(WebSocketTest, EventsAreRaisedOnlyOnTheMainThreadDuringAFrame) {
    WebSocket socket(server.Url());
    record.frameRunning = &frameRunning;
    record.Attach(socket);
    socket.ConnectAsync();
    // The server answers at once, but nothing is raised while no frame runs.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(record.events.empty());
    ASSERT_TRUE(Frames([&] { return !record.events.empty(); }));
    socket.SendAsync("one");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(record.events.size(), 1u);
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 1; }));
    socket.CloseAsync();
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    ASSERT_EQ(record.events.size(), 3u);
    for (size_t i = 0; i < record.events.size(); ++i) {
        EXPECT_TRUE(record.inFrame[i]) << record.events[i];
        EXPECT_EQ(record.threads[i], std::this_thread::get_id()) << record.events[i];
    }
}

TEST_F(WebSocketTest, FailedHandshakesSayWhy) {
    struct Case {
        Handshake handshake;
        const char* says;
    };
    Case cases[] = {
        {Handshake::WrongAccept, "Sec-WebSocket-Accept does not match"},
        {Handshake::NotFound, "\"404 Not Found\""},
        {Handshake::NoAnswer, "did not answer the WebSocket handshake within 300 ms"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.says);
        record = Recorder{};
        server.SetHandshake(c.handshake);
        WebSocket socket(server.Url());
        socket.SetTimeout(300ms);
        record.Attach(socket);
        socket.ConnectAsync();
        ExpectFailed(socket, c.says);
    }
}

TEST_F(WebSocketTest, ARefusedPortIsAnErrorThenAbnormalClose) {
    WebSocket socket("ws://127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort()) + "/echo");
    record.Attach(socket);
    socket.ConnectAsync();
    ExpectFailed(socket, "Connection refused; check that the server is running");
}

TEST_F(WebSocketTest, AddressesItCannotUseAreErrors) {
    for (const char* address : {"wss://127.0.0.1/echo", "http://127.0.0.1/", "ws://127.0.0.1:99999/"}) {
        SCOPED_TRACE(address);
        record = Recorder{};
        WebSocket socket(address);
        record.Attach(socket);
        socket.ConnectAsync();
        ExpectFailed(socket, "The address '" + std::string(address) + "'");
    }
}

TEST_F(WebSocketTest, FragmentsFromTheServerArriveAsOneMessage) {
    server.SetScript([](WebSocketSession& session) {
        session.Send(Opcode::Text, "Hel", false);
        session.Send(Opcode::Ping, "between");
        session.Send(Opcode::Continuation, "l", false);
        session.Send(Opcode::Continuation, "o", true);
        session.Send(Opcode::Binary, std::string("\x01\x02", 2), false);
        session.Send(Opcode::Continuation, std::string("\x03", 1), true);
        HoldUntilClosed(session);
    });
    auto socket = Open(server.Url());
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 2; }));
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "text:Hello", "binary:3"}));
    EXPECT_EQ(record.messages[1].RawData(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(WebSocketTest, APingIsAnsweredWithItsPayload) {
    std::promise<std::optional<websocket::Message>> answer;
    server.SetScript([&](WebSocketSession& session) {
        session.Send(Opcode::Ping, "are you there");
        answer.set_value(session.Read(5s));
        HoldUntilClosed(session);
    });
    auto socket = Open(server.Url());
    auto reply = answer.get_future();
    ASSERT_TRUE(Frames([&] { return reply.wait_for(0s) == std::future_status::ready; }));
    auto pong = reply.get();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, Opcode::Pong);
    EXPECT_EQ(pong->payload, "are you there");
    // Pings are the protocol's business; the client raises nothing for them.
    EXPECT_EQ(record.events, (std::vector<std::string>{"open"}));
}

TEST_F(WebSocketTest, TheClientClosesWithItsCodeAndReason) {
    std::promise<websocket::CloseReason> seen;
    server.SetScript([&](WebSocketSession& session) {
        auto message = session.Read(5s);
        auto close = message && message->opcode == Opcode::Close
                         ? MessageReader::ParseClose(message->payload)
                         : websocket::CloseReason{0, "no close frame"};
        seen.set_value(close);
        session.SendClose(close.code, "as you wish");
    });
    auto socket = Open(server.Url());
    socket->CloseAsync(4001, "done here");
    EXPECT_EQ(socket->ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    auto close = seen.get_future().get();
    EXPECT_EQ(close.code, 4001);
    EXPECT_EQ(close.reason, "done here");
    EXPECT_EQ(record.closes[0].code, 4001);
    EXPECT_EQ(record.closes[0].reason, "as you wish");
    EXPECT_EQ(record.closes[0].CodeName(), "4001");
    EXPECT_TRUE(record.errors.empty());
}

TEST_F(WebSocketTest, TheServerClosesAndTheClientAnswers) {
    std::promise<std::optional<websocket::Message>> reply;
    server.SetScript([&](WebSocketSession& session) {
        session.SendClose(static_cast<uint16_t>(CloseStatusCode::GoingAway), "server going down");
        reply.set_value(session.Read(5s));
        // Still connected a moment, so the client shows Closing until the server hangs up.
        std::this_thread::sleep_for(150ms);
    });
    auto socket = Open(server.Url());
    ASSERT_TRUE(Frames([&] { return socket->ReadyState() == WebSocketState::Closing; }));
    EXPECT_FALSE(record.Closed());
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    auto answer = reply.get_future().get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->opcode, Opcode::Close);
    EXPECT_EQ(MessageReader::ParseClose(answer->payload).code, 1001);
    EXPECT_EQ(record.closes[0].CodeName(), "GoingAway");
    EXPECT_EQ(record.closes[0].reason, "server going down");
    EXPECT_TRUE(record.errors.empty());
    // Sending after the server closed is refused, and said so.
    socket->SendAsync("late");
    ASSERT_TRUE(Frames([&] { return !record.errors.empty(); }));
    EXPECT_NE(record.errors[0].find("the WebSocket is Closed"), std::string::npos) << record.errors[0];
}

TEST_F(WebSocketTest, AServerThatDropsTheConnectionIsAnError) {
    server.SetScript([](WebSocketSession& session) { session.Read(5s); });
    auto socket = Open(server.Url());
    socket->SendAsync("bye");
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "error", "close:1006"}));
    EXPECT_NE(record.errors[0].find("closed the connection without a close handshake"), std::string::npos);
    EXPECT_EQ(socket->ReadyState(), WebSocketState::Closed);
}

TEST_F(WebSocketTest, AServerThatNeverAnswersTheCloseIsLeftAfterTheTimeout) {
    server.SetScript([](WebSocketSession& session) {
        HoldUntilClosed(session);
        HoldUntilClosed(session); // and stays silent after the close
    });
    WebSocket socket(server.Url());
    socket.SetTimeout(300ms);
    record.Attach(socket);
    socket.ConnectAsync();
    ASSERT_TRUE(Frames([&] { return socket.ReadyState() == WebSocketState::Open; }));
    socket.CloseAsync();
    ASSERT_TRUE(Frames([&] { return record.Closed(); }, 3000));
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "error", "close:1006"}));
    EXPECT_NE(record.errors[0].find("did not answer the close within 300 ms"), std::string::npos)
        << record.errors[0];
}

TEST_F(WebSocketTest, AServerBreakingTheProtocolIsClosedWithTheCodeThatSaysHow) {
    struct Case {
        std::string wire;
        uint16_t code;
        const char* says;
    };
    Case cases[] = {
        {Frame{true, Opcode::Text, "masked"}.Encode(RandomMaskKey()), 1002, "masked frame"},
        {Frame{true, Opcode::Text, "\xC3\x28"}.Encode(std::nullopt), 1007, "not valid UTF-8"},
        {Frame{true, Opcode::Continuation, "stray"}.Encode(std::nullopt), 1002, "continuation"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.says);
        record = Recorder{};
        std::promise<std::optional<websocket::Message>> reply;
        server.SetScript([&](WebSocketSession& session) {
            session.SendRaw(c.wire);
            reply.set_value(session.Read(5s));
        });
        auto socket = Open(server.Url());
        ASSERT_TRUE(Frames([&] { return record.Closed(); }));
        ASSERT_EQ(record.errors.size(), 1u) << testing::PrintToString(record.events);
        EXPECT_NE(record.errors[0].find(c.says), std::string::npos) << record.errors[0];
        EXPECT_EQ(record.closes[0].code, c.code);
        // The server was told, with the same code.
        auto answer = reply.get_future().get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->opcode, Opcode::Close);
        EXPECT_EQ(MessageReader::ParseClose(answer->payload).code, c.code);
    }
}

TEST_F(WebSocketTest, SendingWhileNotOpenIsAnErrorOnTheNextFrame) {
    WebSocket socket(server.Url());
    record.Attach(socket);
    socket.SendAsync("too early");
    socket.SendAsync(ToBytes("too early"));
    EXPECT_TRUE(record.errors.empty()); // never inside the call
    StepFrame();
    ASSERT_EQ(record.errors.size(), 2u);
    EXPECT_NE(record.errors[0].find("Cannot send: the WebSocket is Closed"), std::string::npos)
        << record.errors[0];
    socket.SendAsync("\xFF not text");
    socket.CloseAsync(1005, "");
    StepFrame();
    EXPECT_EQ(record.errors.size(), 3u); // closing a closed client does nothing

    record = Recorder{}; // the handlers stay attached
    socket.ConnectAsync();
    ASSERT_TRUE(Frames([&] { return socket.ReadyState() == WebSocketState::Open; }));
    socket.SendAsync("\xFF not text");
    socket.CloseAsync(1005, "");
    socket.CloseAsync(1000, std::string(124, 'r'));
    socket.ConnectAsync();
    StepFrame();
    ASSERT_EQ(record.errors.size(), 4u) << testing::PrintToString(record.errors);
    EXPECT_NE(record.errors[0].find("not valid UTF-8"), std::string::npos);
    EXPECT_NE(record.errors[1].find("Cannot close with the code 1005"), std::string::npos);
    EXPECT_NE(record.errors[2].find("at most 123 bytes"), std::string::npos);
    EXPECT_NE(record.errors[3].find("Cannot connect: the WebSocket is Open"), std::string::npos);
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Open);
}

TEST_F(WebSocketTest, AClosedClientConnectsAgain) {
    auto socket = Open(server.Url());
    socket->CloseAsync();
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));
    socket->ConnectAsync();
    ASSERT_TRUE(Frames([&] { return socket->ReadyState() == WebSocketState::Open; }));
    socket->SendAsync("again");
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 1; }));
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(WebSocketTest, ClosingWhileConnectingGivesUp) {
    server.SetHandshake(Handshake::NoAnswer);
    WebSocket socket(server.Url());
    record.Attach(socket);
    socket.ConnectAsync();
    ASSERT_TRUE(Frames([&] { return !server.Requests().empty(); }));
    socket.CloseAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }, 2000));
    EXPECT_EQ(record.events, (std::vector<std::string>{"close:1006"}));
}

TEST_F(WebSocketTest, ADestroyedClientRaisesNothingAndTellsTheServer) {
    std::promise<std::optional<websocket::Message>> last;
    server.SetScript([&](WebSocketSession& session) {
        session.Read(5s);
        last.set_value(session.Read(5s));
    });
    auto socket = Open(server.Url());
    socket->SendAsync("hello");
    ASSERT_TRUE(Frames([&] { return server.Requests().size() == 1; }));
    std::this_thread::sleep_for(50ms); // the message may be on its way back
    socket.reset();
    auto answer = last.get_future();
    ASSERT_TRUE(Frames([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    StepFrames(3);
    EXPECT_EQ(record.events, (std::vector<std::string>{"open"}));
    auto close = answer.get();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, Opcode::Close);
    EXPECT_EQ(MessageReader::ParseClose(close->payload).code, 1001);
}

TEST_F(WebSocketTest, AHandlerMayDestroyTheClient) {
    auto socket = Open(server.Url());
    bool secondCalled = false;
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { socket.reset(); });
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { secondCalled = true; });
    socket->SendAsync("one");
    socket->SendAsync("two");
    ASSERT_TRUE(Frames([&] { return socket == nullptr; }));
    StepFrames(5);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(record.messages.size(), 1u);
}

TEST_F(WebSocketTest, AThrowingHandlerIsLoggedAndTheOthersStillRun) {
    auto socket = Open(server.Url());
    socket->OnMessage.Add(
        [](WebSocket&, const MessageEventArgs&) { throw std::runtime_error("handler broke"); });
    bool after = false;
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { after = true; });
    socket->SendAsync("x");
    ASSERT_TRUE(Frames([&] { return after; }));
    EXPECT_TRUE(log.Contains("handler broke"));
}
