/*
 * Runs WebRequest against real servers on the loopback address and checks the result, status code,
 * error text and body that a caller sees. A test sets the server's handler and behaviour first,
 * then sends a request and steps frames until it is done, because the transfer runs on the network
 * thread while the outcome is picked up on the main one. TestHttpServer records what arrived, so
 * traffic can be checked too. EndlessAnswerServer serves the size-limit test, and OpensslServer
 * the certificate test.
 */
#include "engine/net/WebRequest.h"
#include "engine/core/Task.h"
#include "engine/core/Time.h"
#include "engine/net/NetSettings.h"
#include "engine/net/NetworkThread.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/OpensslServer.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

using namespace engine;
using namespace testing_support;

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// A raw HTTP peer whose answer to every request never ends: a 200 head, with or without a
// Content-Length, then bytes for as long as the client reads them. Counts what it sent.
class EndlessAnswerServer {
public:
    // The announced length goes into the head as given and does not bound what is sent. The thread
    // starts last, once the socket listens and the port is known, so a URL can be used as soon as
    // the object exists.
    explicit EndlessAnswerServer(std::optional<int64_t> announcedLength) : m_announced(announcedLength) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address holds port 0, which lets the system choose a free port; getsockname
        // then writes the chosen one back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // The flag has to be set before the join, or Serve would not return; its waits in poll last 50
    // ms at most before it looks again. The listener is closed after the join because the thread
    // uses it until then.
    ~EndlessAnswerServer() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Counts bytes when the kernel takes them, so it can run ahead of what the client has read by
    // the size of the socket buffers.
    int64_t BytesSent() const { return m_sent; }

private:
    // Handles one connection at a time: reads the request head, sends the answer head, then sends
    // blocks until the client leaves, the total reaches MaxSent or the destructor sets the flag.
    void Serve() {
        const std::string block(64 * 1024, 'e');
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::string request;
            char buffer[4096];
            // The empty line that ends a request head may arrive split over two reads, so the
            // search covers everything gathered so far. The bound ends the loop for a peer that
            // does not send that line.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, size_t(got));
            }
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
            if (m_announced)
                head += "Content-Length: " + std::to_string(*m_announced) + "\r\n";
            head += "Connection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a closed connection into an error; without it, SIGPIPE
            // would end the whole test process.
            send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            // Bounded, so that a client without a limit cannot take the machine's memory.
            while (!m_stop && m_sent < MaxSent) {
                pollfd writable{connection, POLLOUT, 0};
                if (poll(&writable, 1, 50) <= 0)
                    continue;
                // With MSG_DONTWAIT the call takes what fits now and returns that count, so a
                // client that reads slowly cannot block the thread past a stop. EAGAIN means no
                // room yet and leads back to poll; other errors, such as a reset by a client that
                // has left, end the answer.
                ssize_t sent = send(connection, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && errno != EAGAIN)
                    break;
                if (sent > 0)
                    m_sent += sent;
            }
            close(connection);
        }
    }

    // 256 MiB, far above the 24 MiB that the size-limit test accepts at most, so a client that
    // ignores its limit still fails there.
    static constexpr int64_t MaxSent = int64_t(256) << 20;
    std::optional<int64_t> m_announced;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int64_t> m_sent = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

class WebRequestTest : public EngineFixture {
protected:
    // Sends and steps real-time frames until done; fails the test when it takes more than `limitMs`.
    void SendAndWait(const std::shared_ptr<WebRequest>& request, double limitMs = 10000) {
        // The assertion returns from this helper alone: after a time-out the calling test goes on
        // to its own checks with an unfinished request.
        request->SendWebRequest();
        ASSERT_TRUE(RunUntil([&] { return request->IsDone(); }, limitMs)) << request->Url();
    }

    // GoogleTest builds a new fixture for each test, so the recorded requests start from none in
    // each one.
    TestHttpServer server;
};

} // namespace

TEST_F(WebRequestTest, GetReceivesTheBody) {
    std::string body(200000, 'q');
    server.SetHandler([&](const RecordedRequest&) { return Response::Text(200, body); });
    auto request = WebRequest::Get(server.Url("/file?x=1"));
    SendAndWait(request);
    EXPECT_EQ(request->Result(), WebRequestResult::Success);
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(std::string(request->Data().begin(), request->Data().end()), body);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/file");
    EXPECT_EQ(requests[0].query, "x=1");
}

TEST_F(WebRequestTest, FailuresGiveResultAndAnErrorNamingTheHost) {
    std::string place = "127.0.0.1:" + std::to_string(server.Port());
    std::string refused = "127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort());
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string url;
        int timeout;
        WebRequestResult result;
        // Stays 0 when no status line arrived; a transfer that breaks off after the head keeps the
        // 200 it had received.
        long code;
        // The start of the expected text. The slow case stops at "(received " because the count
        // after it depends on timing.
        std::string error;
    };
    // The slow case offers 3000 bytes at 1000 a second, so it would need about 3 s and runs into
    // its limit of 1 s. In the truncated case the handler's 3000 bytes arrive although 3100 were
    // announced, so an early close must not pass for a complete answer.
    std::vector<Case> cases = {
        {"missing file", Behaviour{}, server.Url("/missing"), 5, WebRequestResult::ProtocolError, 404,
         "HTTP 404 Not Found from " + place},
        {"server error", Behaviour{.status = 500}, server.Url("/x"), 5, WebRequestResult::ProtocolError, 500,
         "HTTP 500 Internal Server Error from " + place},
        {"service unavailable", Behaviour{.status = 503}, server.Url("/x"), 5,
         WebRequestResult::ProtocolError, 503, "HTTP 503 Service Unavailable from " + place},
        {"refused", Behaviour{}, "http://" + refused + "/probe", 5, WebRequestResult::ConnectionError, 0,
         "Cannot connect to " + refused + ": connection refused"},
        {"never answers", Behaviour{.neverAnswer = true}, server.Url("/x"), 1,
         WebRequestResult::ConnectionError, 0, "No answer from " + place + " within the time-out of 1 s"},
        {"slow body", Behaviour{.bytesPerSecond = 1000}, server.Url("/x"), 1,
         WebRequestResult::ConnectionError, 200,
         "The answer from " + place + " did not finish within the time-out of 1 s (received "},
        {"truncated", Behaviour{.truncateBytes = 100}, server.Url("/x"), 5, WebRequestResult::ConnectionError,
         200,
         "The connection to " + place +
             " closed before the whole answer arrived (received 3000 of 3100 bytes)"},
    };
    server.SetHandler([](const RecordedRequest& request) {
        return request.path == "/missing" ? Response::Text(404, "no")
                                          : Response::Text(200, std::string(3000, 'b'));
    });
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetBehaviour(c.behaviour);
        auto request = WebRequest::Get(c.url);
        request->SetTimeout(c.timeout);
        auto start = std::chrono::steady_clock::now();
        SendAndWait(request);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->ResponseCode(), c.code);
        // With position 0, rfind can match at index 0 alone, so this checks that the text starts
        // with c.error.
        EXPECT_EQ(request->Error().rfind(c.error, 0), 0u) << request->Error();
        // The two cases that run into the time-out are those with a limit of 1 s. The lower bound
        // shows that the request really waited, with 50 ms of tolerance; the upper one leaves room
        // for stepping frames on a slow machine.
        if (c.timeout == 1) {
            auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_GE(elapsed, std::chrono::milliseconds(950));
            EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
        }
        request->Dispose();
    }
}

// SendWebRequest has to settle the result before it returns, as no frame is stepped before the
// checks. The ftp address is well formed, so its refusal rests on the scheme.
TEST_F(WebRequestTest, InvalidAddressIsDoneAtOnce) {
    for (std::string url : {"not an address", "ftp://127.0.0.1/file", ""}) {
        SCOPED_TRACE(url);
        auto request = WebRequest::Get(url);
        auto& operation = request->SendWebRequest();
        EXPECT_TRUE(operation.IsDone());
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_EQ(request->Error().rfind("Invalid address '" + url + "'", 0), 0u) << request->Error();
    }
}

TEST_F(WebRequestTest, NoTimeLimitAtZeroOrLess) {
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "late"); });
    // The answer takes 1.3 s, so a limit of 0 or -3 taken literally would have run out long
    // before.
    server.SetBehaviour({.delayMs = 1300});
    std::vector<std::shared_ptr<WebRequest>> requests = {WebRequest::Get(server.Url("/a")),
                                                         WebRequest::Get(server.Url("/b"))};
    requests[0]->SetTimeout(0);
    requests[1]->SetTimeout(-3);
    for (auto& request : requests)
        request->SendWebRequest();
    ASSERT_TRUE(RunUntil([&] { return requests[0]->IsDone() && requests[1]->IsDone(); }));
    for (auto& request : requests)
        EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
}

TEST_F(WebRequestTest, DisposeInFlightCancelsTheTransfer) {
    server.SetBehaviour({.neverAnswer = true});
    auto request = WebRequest::Get(server.Url("/hang"));
    request->SendWebRequest();
    // Waits until the server has the request, so that Dispose meets a transfer under way and not
    // one still queued.
    ASSERT_TRUE(RunUntil([&] { return server.RequestCount() == 1; }));
    EXPECT_FALSE(request->IsDone());
    request->Dispose();
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_NE(request->Error().find("released before it finished"), std::string::npos);
    EXPECT_TRUE(request->Data().empty());
    // The network thread closes the connection, so the server sees the client leave.
    EXPECT_TRUE(RunUntil([&] { return server.OpenConnections() == 0; }, 5000));
    EXPECT_TRUE(RunUntil([&] { return NetworkThread::Instance().ActiveTransfers() == 0; }, 5000));
    request->Dispose();
}

TEST_F(WebRequestTest, ReleasingManyRequestsAtEveryStageIsSafe) {
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, std::string(50000, 'z')); });
    server.SetBehaviour({.bytesPerSecond = 200000});
    for (int round = 0; round < 50; ++round) {
        auto request = WebRequest::Get(server.Url("/r"));
        request->SetTimeout(5);
        request->SendWebRequest();
        // The waits grow from 0 to 9.8 ms (49 * 200 us), which spreads the release over the early
        // stages of a transfer. The answer of 50000 bytes at 200000 a second needs about 250 ms,
        // so the requests are released well before a whole body can arrive.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 200));
        request.reset(); // the destructor releases it
    }
    auto unsent = WebRequest::Get(server.Url("/never"));
    unsent->Dispose();
    EXPECT_TRUE(unsent->IsDone());
    EXPECT_THROW(unsent->SendWebRequest(), std::logic_error);
    // Released transfers end in the background; a count that stays above zero would mean that one
    // was left behind.
    EXPECT_TRUE(RunUntil([&] { return NetworkThread::Instance().ActiveTransfers() == 0; }, 5000));
}

TEST_F(WebRequestTest, SendingTwiceIsRefused) {
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "x"); });
    auto request = WebRequest::Get(server.Url("/x"));
    SendAndWait(request);
    EXPECT_THROW(request->SendWebRequest(), std::logic_error);
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(WebRequestTest, MultipartPostArrivesIntact) {
    // 1048593 bytes are no multiple of a power-of-two block, so the last block is a partial one.
    // Random data of this size practically always contains zeros and line breaks, which handling
    // it as text could damage.
    std::vector<uint8_t> file = RandomBytes(1024 * 1024 + 17, 5);
    MultipartForm form;
    form.AddField("player", "Quen Mark");
    form.AddFile("log", file, "Player-prev.log", "text/plain");
    form.AddFile("blob", {1, 2, 3});
    // The refused file must leave the form as it was: three parts are expected below, not four.
    EXPECT_THROW(form.AddFile("empty", {}, "x.log", "text/plain"), std::invalid_argument);
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "stored"); });

    auto request = WebRequest::Post(server.Url("/upload"), std::move(form));
    SendAndWait(request);
    EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    auto parts = FormParts(requests[0]);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "player");
    EXPECT_EQ((*parts)[0].data, "Quen Mark");
    EXPECT_EQ((*parts)[0].fileName, "");
    EXPECT_EQ((*parts)[1].name, "log");
    EXPECT_EQ((*parts)[1].fileName, "Player-prev.log");
    EXPECT_EQ((*parts)[1].contentType, "text/plain");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a
    // failure.
    EXPECT_TRUE((*parts)[1].data == std::string(file.begin(), file.end()));
    EXPECT_EQ((*parts)[2].fileName, "file.dat");
    EXPECT_EQ((*parts)[2].contentType, "application/octet-stream");
    EXPECT_EQ((*parts)[2].data, std::string("\1\2\3"));
}

TEST_F(WebRequestTest, DoneFlagIsPolledOncePerFrameOnTheMainThread) {
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "ok"); });
    server.SetBehaviour({.delayMs = 100});
    auto request = WebRequest::Get(server.Url("/x"));
    int64_t sentFrame = Time::FrameCount();
    int64_t resumedFrame = -1;
    std::thread::id resumedOn;
    // The captures live in the lambda object and not in the coroutine, so `waiter` has to exist
    // until the task completes. Calling a temporary lambda here would leave the coroutine with
    // dangling references after its first suspension.
    auto waiter = [&]() -> Task<void> {
        co_await request->SendWebRequest();
        resumedFrame = Time::FrameCount();
        resumedOn = std::this_thread::get_id();
    };
    auto task = waiter();
    EXPECT_FALSE(task.IsCompleted());
    EXPECT_FALSE(request->IsDone());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    // A later frame shows that the coroutine was resumed by the frame loop and not inside the
    // send; the thread check shows that it did not go on running on the network thread.
    EXPECT_GT(resumedFrame, sentFrame);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(request->Result(), WebRequestResult::Success);

    // Awaiting a request that is done already does not suspend.
    auto again = [&]() -> Task<void> { co_await request->SendWebRequest(); };
    EXPECT_THROW(again().Result(), std::logic_error);
    // This request is done when SendWebRequest returns, so the coroutine runs to its end inside
    // the call and the task is complete with no frame stepped.
    auto done = WebRequest::Get("bad address");
    auto immediate = [&]() -> Task<void> { co_await done->SendWebRequest(); };
    EXPECT_TRUE(immediate().IsCompleted());
}

TEST_F(WebRequestTest, ManyRequestsAreInFlightAtOnce) {
    constexpr size_t count = 32;
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "ok"); });
    // No server answers before all requests have arrived, so they must all be in flight together.
    server.SetBehaviour({.holdUntilRequests = count});
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (size_t i = 0; i < count; ++i) {
        requests.push_back(WebRequest::Get(server.Url("/p" + std::to_string(i))));
        // If the client held some requests back, the server would answer none; this limit then
        // ends the waiting ones with an error.
        requests.back()->SetTimeout(10);
        requests.back()->SendWebRequest();
    }
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](auto& request) { return request->IsDone(); });
    }));
    for (auto& request : requests)
        EXPECT_EQ(request->Result(), WebRequestResult::Success) << request->Error();
    EXPECT_EQ(server.MaxConcurrentConnections(), count);
}

TEST_F(WebRequestTest, AGetFollowsRedirectsAndAPostIsNeverSentOnAsAGet) {
    std::string place = "127.0.0.1:" + std::to_string(server.Port());
    // The path chooses the answer: "/307" gives status 307 and a Location of "/stored", "/loop" a
    // 302 back to itself. Other paths must be a number after the slash, as std::stoi throws
    // otherwise.
    server.SetHandler([&](const RecordedRequest& request) {
        if (request.path == "/stored")
            return Response::Text(200, "stored");
        bool loop = request.path == "/loop";
        auto moved = Response::Text(loop ? 302 : std::stoi(request.path.substr(1)), "moved");
        moved.SetHeader("Location", loop ? "/loop" : "/stored");
        return moved;
    });
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        WebRequestResult result;
        std::string error; // the start of it
        // What the server saw for this case, in order. The loop has 11 entries: the first request
        // and the 10 redirects that are followed.
        std::vector<std::string> reached;
    };
    std::vector<Case> cases = {
        {"GET, 302", "GET", "/302", WebRequestResult::Success, "", {"GET /302", "GET /stored"}},
        {"GET, 307", "GET", "/307", WebRequestResult::Success, "", {"GET /307", "GET /stored"}},
        {"GET, a loop", "GET", "/loop", WebRequestResult::ProtocolError,
         place + " redirected more than 10 times. Check the server address.",
         std::vector<std::string>(11, "GET /loop")},
    };
    // By the HTTP standard, 307 and 308 ask for the same POST at the new address; the upload has
    // to stop there as well, with one request seen by the server.
    for (std::string status : {"301", "302", "303", "307", "308"})
        cases.push_back({"POST",
                         "POST",
                         "/" + status,
                         WebRequestResult::ProtocolError,
                         place + " answered the upload with a redirect (HTTP " + status,
                         {"POST /" + status}});
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        // The server's record grows over the whole test, so this count marks where the case's own
        // entries begin.
        size_t before = server.RequestCount();
        MultipartForm form;
        form.AddFile("log", {'l', 'o', 'g'}, "prev.log", "text/plain");
        auto request = c.method == "GET" ? WebRequest::Get(server.Url(c.path))
                                         : WebRequest::Post(server.Url(c.path), form);
        request->SetTimeout(5);
        SendAndWait(request);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Error().rfind(c.error, 0), 0u) << request->Error();
        if (c.method == "POST") {
            // The message has to give the full target address, although the Location header held
            // just the path.
            EXPECT_NE(request->Error().find(" to " + server.Url("/stored") + "); "), std::string::npos)
                << request->Error();
            EXPECT_NE(request->Error().find("nothing was stored"), std::string::npos) << request->Error();
        }
        std::vector<std::string> reached;
        auto requests = server.Requests();
        for (size_t i = before; i < requests.size(); ++i)
            reached.push_back(requests[i].method + " " + requests[i].path);
        EXPECT_EQ(reached, c.reached);
        std::string body(request->Data().begin(), request->Data().end());
        // The redirects carry the body "moved", which must not appear as the data of a failed
        // request.
        EXPECT_EQ(body, c.result == WebRequestResult::Success ? "stored" : "");
    }
}

TEST_F(WebRequestTest, AnAnswerLargerThanTheLimitEndsTheRequestAtOnce) {
    // A peak already raised by earlier tests would hide what this request takes, so the memory
    // check needs a process of its own.
    QUENMARK_RUN_IN_FRESH_PROCESS();
    constexpr int64_t limit = int64_t(16) << 20;
    struct Case {
        const char* name;
        std::optional<int64_t> announced;
        std::string error;
    };
    std::vector<Case> cases = {
        {"announced", int64_t(3) << 30,
         "is larger than the limit of 16 MiB (it announces 3221225472 bytes)."},
        {"unknown length", std::nullopt, "is larger than the limit of 16 MiB; it was stopped there."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessAnswerServer endless(c.announced);
        int64_t peakBefore = PeakResidentBytes();
        auto request = WebRequest::Get(endless.Url("/HotUpdate.so"));
        request->SetMaxResponseBytes(limit);
        SendAndWait(request, 30000);
        EXPECT_EQ(request->Result(), WebRequestResult::DataProcessingError);
        EXPECT_NE(request->Error().find(c.error), std::string::npos) << request->Error();
        EXPECT_TRUE(request->Data().empty()) << "a failed request keeps no body";
        // The announced case stops before reading the body; the other one at the limit.
        int64_t expectedRead = c.announced ? 0 : limit;
        // Sent bytes can sit unread in socket buffers, so 8 MiB are allowed on top: 8 MiB in all
        // for the announced case and 24 MiB for the other.
        EXPECT_LE(endless.BytesSent(), expectedRead + (int64_t(8) << 20));
#ifndef __SANITIZE_THREAD__ // its shadow memory grows with every byte touched
        // With the 16 MiB limit this allows 28 MiB, less than two full copies of the body would
        // need.
        EXPECT_LE(PeakResidentBytes() - peakBefore, expectedRead + (int64_t(12) << 20));
#endif
    }
}

TEST_F(WebRequestTest, AnAnswerOfExactlyTheLimitIsTakenWhole) {
    std::string body(100000, 'w');
    server.SetHandler([&](const RecordedRequest&) { return Response::Text(200, body); });
    // The limit is inclusive: 100000 bytes pass at 100000 and fail at 99999.
    for (int64_t limit : {int64_t(100000), int64_t(99999)}) {
        SCOPED_TRACE(limit);
        auto request = WebRequest::Get(server.Url("/f"));
        request->SetMaxResponseBytes(limit);
        SendAndWait(request);
        bool fits = limit >= int64_t(body.size());
        EXPECT_EQ(request->Result(), fits ? WebRequestResult::Success : WebRequestResult::DataProcessingError)
            << request->Error();
        EXPECT_EQ(request->Data().size(), fits ? body.size() : 0u);
    }
}

TEST_F(WebRequestTest, HttpsVerifiesTheServerWithTheCaFileBesideTheSystemStore) {
    OpensslServer tls(dataDir / "tls");
    ASSERT_EQ(tls.Error(), "");
    std::string port = std::to_string(tls.Port());
    WriteFile(dataDir / "not-pem.txt", "no certificate here\n");
    struct Case {
        const char* name;
        std::filesystem::path caFile;
        std::string host;
        WebRequestResult result;
        std::string error; // the start of it
    };
    std::string refused = " refused: its certificate does not verify (";
    std::vector<Case> cases = {
        {"the system store alone", "", "localhost", WebRequestResult::ConnectionError,
         "Secure connection to localhost:" + port + refused},
        {"another CA", tls.OtherCaFile(), "localhost", WebRequestResult::ConnectionError,
         "Secure connection to localhost:" + port + refused},
        {"the server's CA", tls.CaFile(), "localhost", WebRequestResult::Success, ""},
        {"the server's CA, another name", tls.CaFile(), "127.0.0.1", WebRequestResult::ConnectionError,
         "Secure connection to 127.0.0.1:" + port + " refused: its certificate is for another name ("},
        {"not a CA file", dataDir / "not-pem.txt", "localhost", WebRequestResult::ConnectionError,
         "Secure connection to localhost:" + port + " failed: the CA certificates in " +
             (dataDir / "not-pem.txt").string() + " cannot be used ("},
    };
    // The CA file is set on NetSettings and not on a request, so it would carry over to later
    // tests. The destructor resets it on each way out, also when an assertion returns early.
    struct Restore {
        ~Restore() { NetSettings::SetCaFile({}); }
    } restore;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetSettings::SetCaFile(c.caFile);
        auto request = WebRequest::Get("https://" + c.host + ":" + port + "/");
        request->SetTimeout(5);
        SendAndWait(request);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Error().rfind(c.error, 0), 0u) << request->Error();
        std::string body(request->Data().begin(), request->Data().end());
        // The page served by openssl's s_server contains that name. Checked in both directions, so
        // a refused connection that still delivered the page would fail.
        EXPECT_EQ(body.find("s_server") != std::string::npos, c.result == WebRequestResult::Success) << body;
    }
}
