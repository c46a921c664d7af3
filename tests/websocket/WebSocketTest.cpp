/*
 * Drives the WebSocket client against peers the tests start themselves, and checks which events it
 * raises, in what order and with which ready state. Client calls return at once and their outcome
 * is raised while a frame runs, so a test makes its calls, pumps frames with Frames() until the
 * Recorder shows the awaited result, and then compares. The fixtures build on each other: the
 * plain one owns an echo peer and the recorder, the secure one adds certificates and a TLS peer.
 * The last tests use raw peers that break the protocol or flood the client.
 */
#include "websocket/WebSocket.h"
#include "engine/core/Log.h"
#include "engine/net/NetSettings.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WebSocketPeer.h"

#include <chrono>
#include <thread>

using namespace testing_support;
using namespace websocket;
using namespace std::chrono_literals;

namespace {

// Gives the bytes of a text as a vector, which selects the binary overload of SendAsync.
std::vector<uint8_t> ToBytes(std::string_view text) {
    return {text.begin(), text.end()};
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
    // Points at the fixture's flag. While it is null, as after a reset with Recorder{}, inFrame
    // records false for each event, so a test that checks inFrame has to set it first.
    const bool* frameRunning = nullptr;

    // The handlers capture this, so the recorder must stay where it is and outlive the events.
    // Assigning a fresh Recorder{} to it empties the lists while handlers already attached go on
    // writing to it.
    void Attach(WebSocket& socket) {
        socket.OnOpen.Add([this](WebSocket& sender, const OpenEventArgs&) { Note(sender, "open"); });
        socket.OnMessage.Add([this](WebSocket& sender, const MessageEventArgs& message) {
            messages.push_back(message);
            // Text is noted with its content and binary only with its size, so the bytes 1, 2, 3
            // become "binary:3".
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
    // Adds one entry to each of the four lists, so index i describes the same event in events,
    // statesSeen, inFrame and threads.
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
        // The condition is tested before the first frame, so one that already holds returns
        // without running any. The sleep lets the network side make progress in real time between
        // frames.
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(2ms);
            // The flag is up only around StepFrame, so an event raised inside a client call or
            // during the sleep would be recorded as outside a frame.
            frameRunning = true;
            StepFrame(2);
            frameRunning = false;
        }
        // The last frame may have met the condition just as the time ran out.
        return condition();
    }

    // Returns as soon as the client has left Connecting, whether it opened or failed, so a caller
    // that needs an open connection checks the state itself. The recorder is attached before the
    // connect, so it sees the first event too.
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
        // Waits for the close and not the error, because the close comes last and both are then on
        // record.
        ASSERT_TRUE(Frames([&] { return record.Closed(); }));
        ASSERT_EQ(record.errors.size(), 1u) << testing::PrintToString(record.events);
        EXPECT_NE(record.errors[0].find(says), std::string::npos) << record.errors[0];
        EXPECT_EQ(record.events, (std::vector<std::string>{"error", "close:1006"}));
        EXPECT_EQ(record.closes[0].CodeName(), "Abnormal");
        EXPECT_EQ(socket.ReadyState(), WebSocketState::Closed);
    }

    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // peer that has no port.
        ASSERT_TRUE(server.Port()) << server.Error();
    }

    // Texts (one beyond the 16-bit length, one empty), bytes that are not UTF-8, and a 16 MiB message,
    // through the peer's echo and back.
    void ExpectEcho(WebSocket& socket) {
        ASSERT_EQ(socket.ReadyState(), WebSocketState::Open) << testing::PrintToString(record.errors);
        std::string big(70000, 'b');
        std::vector<uint8_t> huge(16 * 1024 * 1024);
        // The cast keeps the low byte: the values run 0, 7, 14 up to 252 and then go on with 3.
        // The pattern repeats after 256 bytes, so lost or swapped pieces show unless they shift it
        // by a multiple of 256.
        for (size_t i = 0; i < huge.size(); ++i)
            huge[i] = static_cast<uint8_t>(i * 7);
        socket.SendAsync("h\xC3\xA9llo \xE2\x82\xAC");
        socket.SendAsync(std::vector<uint8_t>{0x00, 0xFF, 0x41});
        socket.SendAsync(big);
        socket.SendAsync("");
        socket.SendAsync(huge);
        // The limit is twice the usual one, as the largest message has to travel both ways.
        ASSERT_TRUE(Frames([&] { return record.messages.size() == 5; }, 20000));

        EXPECT_TRUE(record.messages[0].IsText());
        EXPECT_EQ(record.messages[0].Data(), "h\xC3\xA9llo \xE2\x82\xAC");
        EXPECT_TRUE(record.messages[1].IsBinary());
        EXPECT_EQ(record.messages[1].RawData(), (std::vector<uint8_t>{0x00, 0xFF, 0x41}));
        // A binary payload read as text: the byte that is not UTF-8 becomes U+FFFD.
        EXPECT_EQ(record.messages[1].Data(), std::string("\0\xEF\xBF\xBD"
                                                         "A",
                                                         5));
        EXPECT_EQ(record.messages[2].Data(), big);
        EXPECT_TRUE(record.messages[3].IsText());
        EXPECT_EQ(record.messages[3].Data(), "");
        EXPECT_TRUE(record.messages[4].IsBinary());
        EXPECT_TRUE(record.messages[4].RawData() == huge) << "the 16 MiB message came back changed";
        EXPECT_TRUE(record.errors.empty()) << testing::PrintToString(record.errors);
    }

    WebSocketPeer server;
    // As a fixture member this outlives the sockets local to a test body, whose handlers write to
    // it.
    Recorder record;
    bool frameRunning = false;
};

} // namespace

TEST_F(WebSocketTest, TextAndBinaryComeBackFromTheEcho) {
    auto socket = Open(server.Url());
    ExpectEcho(*socket);
}

TEST_F(WebSocketTest, AHundredMessagesKeepTheirOrder) {
    auto socket = Open(server.Url());
    for (int n = 1; n <= 100; ++n)
        socket->SendAsync(std::to_string(n) + ": x");
    // The peer echoes messages in turn, so a swap on the way out or back would put a wrong number
    // at index n - 1.
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 100; }));
    for (int n = 1; n <= 100; ++n)
        EXPECT_EQ(record.messages[n - 1].Data(), std::to_string(n) + ": x");
}

TEST_F(WebSocketTest, ReadyStateChangesAsTheEventsAreRaised) {
    WebSocket socket(server.Url());
    record.Attach(socket);
    EXPECT_EQ(socket.Address(), server.Url());
    // A new client is Closed, and stays so until ConnectAsync.
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closed);
    socket.ConnectAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Connecting);
    ASSERT_TRUE(Frames([&] { return !record.events.empty(); }));
    // The state turns to Closing within the call, while the close event waits for a later frame.
    socket.CloseAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "close:1000"}));
    // The state has already changed when a handler runs: Open inside OnOpen, Closed inside
    // OnClose. Connecting and Closing raise no event of their own, so they are read right after
    // the calls.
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
    // Still just the open event: the echo of "one" has had time to return, but no frame has run to
    // raise it.
    EXPECT_EQ(record.events.size(), 1u);
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 1; }));
    socket.CloseAsync();
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));

    // The three are open, the echoed text and close. The size is checked first because the loop
    // below indexes the parallel lists.
    ASSERT_EQ(record.events.size(), 3u);
    for (size_t i = 0; i < record.events.size(); ++i) {
        EXPECT_TRUE(record.inFrame[i]) << record.events[i];
        EXPECT_EQ(record.threads[i], std::this_thread::get_id()) << record.events[i];
    }
}

TEST_F(WebSocketTest, FailedHandshakesSayWhy) {
    struct Case {
        const char* path;
        const char* says;
    };
    Case cases[] = {
        {"/missing", "\"404 Not Found\" instead of accepting the WebSocket connection"},
        {"/silent", "did not answer the WebSocket handshake within 300 ms"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.says);
        // Clears what the previous case recorded; its socket went out of scope at the end of that
        // turn.
        record = Recorder{};
        WebSocket socket(server.Url(c.path));
        // Set before connecting, and short enough to reach quickly. The error for the silent peer
        // quotes this very number.
        socket.SetTimeout(300ms);
        record.Attach(socket);
        socket.ConnectAsync();
        // A fatal check inside the helper leaves only the helper, so the remaining cases still
        // run.
        ExpectFailed(socket, c.says);
    }
}

TEST_F(WebSocketTest, AServerThatDoesNotAnswerNeverHoldsUpAFrame) {
    WebSocket socket(server.Url("/silent", "localhost"));
    socket.SetTimeout(500ms);
    record.Attach(socket);
    auto longest = std::chrono::steady_clock::duration::zero();
    // Runs one piece of work and keeps the longest time that any single piece took, so one slow
    // frame cannot hide among many quick ones.
    auto timed = [&](auto work) {
        auto start = std::chrono::steady_clock::now();
        work();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    };
    timed([&] { socket.ConnectAsync(); });
    // Frames() is not used here because each step has to be timed by itself. The cast drops
    // fractions, so a step of 4.9 seconds counts as 4.
    while (!record.Closed() && std::chrono::duration_cast<std::chrono::seconds>(longest).count() < 5)
        timed([&] {
            std::this_thread::sleep_for(1ms);
            StepFrame(1);
        });
    EXPECT_EQ(record.events, (std::vector<std::string>{"error", "close:1006"}));
    // The bound is a tenth of the 500 ms timeout, so a call that sat waiting for the handshake
    // answer would go well past it. The measured steps include their 1 ms sleep.
    EXPECT_LT(longest, 50ms) << "a frame or the connect call waited on the network";
}

TEST_F(WebSocketTest, ARefusedPortIsAnErrorThenAbnormalClose) {
    WebSocket socket("ws://127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort()) + "/echo");
    record.Attach(socket);
    socket.ConnectAsync();
    ExpectFailed(socket, "Connection refused; check that the server is running");
}

TEST_F(WebSocketTest, AddressesItCannotUseAreErrors) {
    // One address each for a wrong scheme, a port above 65535 and a missing host. The constructor
    // accepts them all; the fault comes as an error event after ConnectAsync, like any failed
    // connection.
    for (const char* address : {"http://127.0.0.1/", "ws://127.0.0.1:99999/", "wss://"}) {
        SCOPED_TRACE(address);
        record = Recorder{};
        WebSocket socket(address);
        record.Attach(socket);
        socket.ConnectAsync();
        ExpectFailed(socket, "The address '" + std::string(address) + "'");
    }
}

TEST_F(WebSocketTest, FragmentsFromTheServerArriveAsOneMessage) {
    auto socket = Open(server.Url("/fragments"));
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 2; }));
    // The whole list is compared, so a fragment raised as a message of its own would show as an
    // extra event.
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "text:Hello", "binary:3"}));
    EXPECT_EQ(record.messages[1].RawData(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(WebSocketTest, APingIsAnsweredWithItsPayload) {
    auto socket = Open(server.Url("/ping"));
    // The peer speaks only once its ping came back with the same payload; the client raises nothing
    // for the ping itself.
    ASSERT_TRUE(Frames([&] { return !record.messages.empty(); }));
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "text:pong: are you there"}));
}

TEST_F(WebSocketTest, TheClientClosesWithItsCodeAndReason) {
    auto socket = Open(server.Url());
    socket->CloseAsync(4001, "done here");
    EXPECT_EQ(socket->ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));
    // The peer answers a close with the code and reason it was given.
    EXPECT_EQ(record.closes[0].code, 4001);
    EXPECT_EQ(record.closes[0].reason, "done here");
    // A code without a name is given as its number, where 1000 gives "Normal".
    EXPECT_EQ(record.closes[0].CodeName(), "4001");
    EXPECT_TRUE(record.errors.empty());
}

TEST_F(WebSocketTest, TheServerClosesWithItsCodeAndReason) {
    auto socket = Open(server.Url("/close"));
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "close:1001"}));
    EXPECT_EQ(record.closes[0].CodeName(), "GoingAway");
    EXPECT_EQ(record.closes[0].reason, "server going down");
    // Sending after the server closed is refused, and said so.
    socket->SendAsync("late");
    ASSERT_TRUE(Frames([&] { return !record.errors.empty(); }));
    EXPECT_NE(record.errors[0].find("the WebSocket is Closed"), std::string::npos) << record.errors[0];
}

TEST_F(WebSocketTest, AServerThatDropsTheConnectionIsAnError) {
    auto socket = Open(server.Url("/drop"));
    socket->SendAsync("bye");
    ASSERT_TRUE(Frames([&] { return record.Closed(); }));
    // The connection ended without a closing handshake, so an error comes first and the close
    // carries 1006, the code that stands for an abnormal end. With a proper close from the server,
    // as in the test above, there is no error event.
    EXPECT_EQ(record.events, (std::vector<std::string>{"open", "error", "close:1006"}));
    EXPECT_EQ(socket->ReadyState(), WebSocketState::Closed);
}

TEST_F(WebSocketTest, SendingWhileNotOpenIsAnErrorOnTheNextFrame) {
    WebSocket socket(server.Url());
    record.Attach(socket);
    socket.SendAsync("too early");
    socket.SendAsync(ToBytes("too early"));
    EXPECT_TRUE(record.errors.empty()); // never inside the call
    StepFrame();
    // One error for each overload of SendAsync, both raised by the single frame.
    ASSERT_EQ(record.errors.size(), 2u);
    EXPECT_NE(record.errors[0].find("Cannot send: the WebSocket is Closed"), std::string::npos)
        << record.errors[0];
    // On a closed client the send adds the third error. The close adds none, although its code
    // 1005 is refused when the client is open, as shown below.
    socket.SendAsync("\xFF not text");
    socket.CloseAsync(1005, "");
    StepFrame();
    EXPECT_EQ(record.errors.size(), 3u); // closing a closed client does nothing

    record = Recorder{}; // the handlers stay attached
    socket.ConnectAsync();
    ASSERT_TRUE(Frames([&] { return socket.ReadyState() == WebSocketState::Open; }));
    socket.SendAsync("\xFF not text");
    // 1005 is reserved for reporting that a close had no code, so it may not be sent as one.
    socket.CloseAsync(1005, "");
    // One byte too long: a control frame carries at most 125 bytes and the close code takes 2 of
    // them, which leaves 123 for the reason.
    socket.CloseAsync(1000, std::string(124, 'r'));
    socket.ConnectAsync();
    StepFrame();
    // The four refused calls give four errors in the order of the calls, all in one frame. None of
    // them disturbs the connection, which the last line checks.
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
    // Waits on the ready state, because the recorder still holds the first close and Closed()
    // would be true at once.
    ASSERT_TRUE(Frames([&] { return socket->ReadyState() == WebSocketState::Open; }));
    socket->SendAsync("again");
    ASSERT_TRUE(Frames([&] { return record.messages.size() == 1; }));
}

TEST_F(WebSocketTest, ClosingWhileConnectingGivesUp) {
    WebSocket socket(server.Url("/silent"));
    record.Attach(socket);
    socket.ConnectAsync();
    // Gives the connection time to get as far as waiting for the handshake answer, which this peer
    // does not send.
    std::this_thread::sleep_for(100ms);
    socket.CloseAsync();
    EXPECT_EQ(socket.ReadyState(), WebSocketState::Closing);
    ASSERT_TRUE(Frames([&] { return record.Closed(); }, 2000));
    // Giving up was the caller's wish, so there is no error event, only the close. Its code is
    // 1006 because the connection never opened.
    EXPECT_EQ(record.events, (std::vector<std::string>{"close:1006"}));
}

TEST_F(WebSocketTest, DestroyingAClientWaitsForNothingAndRaisesNothing) {
    // The first path destroys the client in the middle of its handshake, the second while it is
    // open with an echo possibly under way.
    for (const char* path : {"/silent", "/echo"}) {
        SCOPED_TRACE(path);
        auto socket = std::make_unique<WebSocket>(server.Url(path));
        record = Recorder{};
        record.Attach(*socket);
        socket->ConnectAsync();
        std::this_thread::sleep_for(100ms);
        if (std::string(path) == "/echo") {
            ASSERT_TRUE(Frames([&] { return socket->ReadyState() == WebSocketState::Open; }));
            socket->SendAsync("hello");
            // No frame runs during this sleep, so an echo that does arrive is still waiting to be
            // raised when the client goes.
            std::this_thread::sleep_for(50ms); // the message may be on its way back
        }
        auto start = std::chrono::steady_clock::now();
        socket.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20ms);
        // Frames after the destruction would bring out any event still queued for the dead client.
        StepFrames(3);
        EXPECT_EQ(record.messages.size(), 0u);
        EXPECT_TRUE(record.errors.empty());
        EXPECT_FALSE(record.Closed());
    }
}

TEST_F(WebSocketTest, AHandlerMayDestroyTheClient) {
    auto socket = Open(server.Url());
    bool secondCalled = false;
    // Handlers run in the order they were added: the recorder's notes "one", this one destroys the
    // client, and the next must then be skipped.
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { socket.reset(); });
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { secondCalled = true; });
    socket->SendAsync("one");
    // Leaves a second message on its way when the client is destroyed, and it must not be raised:
    // the recorder ends with one message, not two.
    socket->SendAsync("two");
    ASSERT_TRUE(Frames([&] { return socket == nullptr; }));
    StepFrames(5);
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(record.messages.size(), 1u);
}

TEST_F(WebSocketTest, AThrowingHandlerIsLoggedAndTheOthersStillRun) {
    auto socket = Open(server.Url());
    // Sits between the recorder's handler and the one below, so the exception has to be caught for
    // each handler and not around the whole list.
    socket->OnMessage.Add(
        [](WebSocket&, const MessageEventArgs&) { throw std::runtime_error("handler broke"); });
    bool after = false;
    socket->OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { after = true; });
    socket->SendAsync("x");
    ASSERT_TRUE(Frames([&] { return after; }));
    EXPECT_TRUE(log.Contains("handler broke"));
}

// ---- wss:// ----------------------------------------------------------------------------------

class SecureWebSocketTest : public WebSocketTest {
protected:
    void SetUp() override {
        WebSocketTest::SetUp();
        ASSERT_TRUE(certificates.error.empty()) << certificates.error;
        ASSERT_TRUE(secure.Port()) << secure.Error();
    }
    void TearDown() override {
        // The CA file is set through a static function and not on a socket, so it is cleared here
        // to keep it from reaching later tests.
        engine::NetSettings::SetCaFile({});
        WebSocketTest::TearDown();
    }

    // The order of these three members matters: the certificates are written into dir, and the
    // secure peer is built from the certificate and key. Destruction runs the other way, so the
    // peer goes first and the directory last.
    TempDir dir;
    TestCertificates certificates{dir.Path()};
    WebSocketPeer secure{{certificates.serverCertificate, certificates.serverKey}};
};

TEST_F(SecureWebSocketTest, TheEchoWorksOverTlsWithThePrivateCaGiven) {
    engine::NetSettings::SetCaFile(certificates.caCertificate);
    auto socket = Open(secure.Url("/echo", "localhost"));
    ExpectEcho(*socket);
}

TEST_F(SecureWebSocketTest, ACertificateThatDoesNotVerifyIsRefusedWithTheReason) {
    struct Case {
        bool caGiven;
        const char* host;
        const char* says;
    };
    // Each case fails a different check. Without the CA the issuer is unknown; with it the chain
    // verifies, but the certificate does not cover the address 127.0.0.1.
    Case cases[] = {
        {false, "localhost",
         "was refused: unable to get local issuer certificate; if the server's certificate comes "
         "from a private CA, give that CA's certificate with --ca-file"},
        {true, "127.0.0.1", "was refused: IP address mismatch; the certificate is for another host name"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.says);
        // An empty path means no private CA, which also undoes the setting of the case before.
        engine::NetSettings::SetCaFile(c.caGiven ? certificates.caCertificate : std::filesystem::path());
        record = Recorder{};
        WebSocket socket(secure.Url("/echo", c.host));
        record.Attach(socket);
        socket.ConnectAsync();
        ExpectFailed(socket, c.says);
    }
}

TEST_F(SecureWebSocketTest, ACaFileThatIsNotPemIsAnError) {
    WriteFile(dir.Path() / "not.pem", "not a certificate\n");
    engine::NetSettings::SetCaFile(dir.Path() / "not.pem");
    WebSocket socket(secure.Url("/echo", "localhost"));
    record.Attach(socket);
    socket.ConnectAsync();
    ExpectFailed(socket, "Cannot use the CA file");
}

TEST_F(SecureWebSocketTest, APlainPeerIsNotTakenForATlsOne) {
    // The port belongs to the plain peer, so the client's TLS greeting meets a server that does
    // not speak TLS. The result must be an error and not a fall back to an unencrypted connection.
    WebSocket socket("wss://127.0.0.1:" + std::to_string(server.Port()) + "/echo");
    record.Attach(socket);
    socket.ConnectAsync();
    ExpectFailed(socket, "The TLS handshake with 127.0.0.1:" + std::to_string(server.Port()) + " failed");
}

// ---- Hostile peers ---------------------------------------------------------------------------

class HostilePeerTest : public WebSocketTest {};

TEST_F(HostilePeerTest, AServerBreakingTheProtocolIsClosedWithTheCodeThatSaysHow) {
    struct Case {
        const char* mode;
        uint16_t code;
        const char* says;
    };
    // Each fault has its own close code: 1007 for text that is not valid, 1002 for a breach of the
    // protocol, 1009 for a message over the size limit.
    Case cases[] = {
        {"bad-utf8", 1007, "not valid UTF-8"},
        {"masked", 1002, "The server broke the WebSocket protocol"},
        {"too-big", 1009, "larger than 32 MiB"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        record = Recorder{};
        // Each case gets a peer of its own, declared before the socket so that the client is
        // destroyed first.
        WebSocketRawPeer peer({c.mode});
        ASSERT_TRUE(peer.Error().empty()) << peer.Error();
        // The handshake itself succeeds. The fault may already have closed the client when this
        // returns, so the state is not checked for Open.
        auto socket = Open(peer.Url());
        ASSERT_TRUE(Frames([&] { return record.Closed(); }));
        ASSERT_EQ(record.errors.size(), 1u) << testing::PrintToString(record.events);
        EXPECT_NE(record.errors[0].find(c.says), std::string::npos) << record.errors[0];
        EXPECT_EQ(record.closes[0].code, c.code);
        // The server was told, with the same code.
        EXPECT_EQ(peer.Report(5000), "CLOSE " + std::to_string(c.code));
    }
}

// A flood of small messages leaves at most 4096 of them waiting and a small read buffer, so the
// whole test process stays far below this (about 15 MiB here; with nothing waiting for the main
// thread to take its messages first, the text flood grew it past 160 MiB).
constexpr int64_t MemoryBound = int64_t(64) << 20;

TEST_F(HostilePeerTest, FloodsKeepMemoryBoundedAndThePeersCloseIsSeen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string texts = "200000"; // every one of them is raised, slowly under a sanitizer
#else
    const std::string texts = "2000000";
#endif
    // The first mode takes no argument, the second takes the number of texts to send.
    for (std::vector<std::string> mode : {std::vector<std::string>{"flood-pings"}, {"flood-texts", texts}}) {
        SCOPED_TRACE(mode[0]);
        WebSocketRawPeer peer(mode);
        ASSERT_TRUE(peer.Error().empty()) << peer.Error();
        // No recorder: it would keep every message.
        WebSocket socket(peer.Url());
        // Counts the messages without keeping them, so that the memory measured below is the
        // client's and not the test's.
        size_t received = 0;
        std::optional<CloseEventArgs> closed;
        socket.OnMessage.Add([&](WebSocket&, const MessageEventArgs&) { ++received; });
        socket.OnClose.Add([&](WebSocket&, const CloseEventArgs& close) { closed = close; });
        socket.ConnectAsync();
        ASSERT_TRUE(Frames([&] { return socket.ReadyState() == WebSocketState::Open; }));
        // The main thread is busy while the flood lasts, as during a scene load: what the client
        // cannot hand over it must not take in.
        std::this_thread::sleep_for(2500ms);
        // The close comes behind the whole flood, so the frames must first work through all that
        // was held back. That is why the limit is a full minute.
        ASSERT_TRUE(Frames([&] { return closed.has_value(); }, 60000));
        EXPECT_EQ(closed->code, 1000);
        // Seeing the peer's own code and reason shows that the client read to the end of the flood
        // and did not break off with an error.
        EXPECT_EQ(closed->reason, "flood over");
        std::string report = peer.Report(5000);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix. It is five characters long, and substr(5) below turns "SENT 2000000" into
        // "2000000".
        ASSERT_EQ(report.rfind("SENT ", 0), 0u) << report;
        // Only texts can be counted this way, as the client raises no event for a ping.
        if (mode[0] == "flood-texts") {
            EXPECT_EQ(std::to_string(received), report.substr(5)) << "every text arrives, none is dropped";
        }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sanitizers keep freed memory aside, so the figure means something only without them.
        EXPECT_LT(PeakResidentBytes(), MemoryBound) << report;
#endif
    }
}
