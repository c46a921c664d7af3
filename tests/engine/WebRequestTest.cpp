#include "engine/net/WebRequest.h"
#include "engine/core/Task.h"
#include "engine/core/Time.h"
#include "engine/net/NetworkThread.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <chrono>
#include <random>
#include <thread>

using namespace engine;
using namespace testing_support;

namespace {

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

class WebRequestTest : public EngineFixture {
protected:
    // Sends and steps real-time frames until done; fails the test when it takes more than `limitMs`.
    void SendAndWait(const std::shared_ptr<WebRequest>& request, double limitMs = 10000) {
        request->SendWebRequest();
        ASSERT_TRUE(RunUntil([&] { return request->IsDone(); }, limitMs)) << request->Url();
    }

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
        long code;
        std::string error;
    };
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
        EXPECT_EQ(request->Error().rfind(c.error, 0), 0u) << request->Error();
        if (c.timeout == 1) {
            auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_GE(elapsed, std::chrono::milliseconds(950));
            EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
        }
        request->Dispose();
    }
}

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
        std::this_thread::sleep_for(std::chrono::microseconds(round * 200));
        request.reset(); // the destructor releases it
    }
    auto unsent = WebRequest::Get(server.Url("/never"));
    unsent->Dispose();
    EXPECT_TRUE(unsent->IsDone());
    EXPECT_THROW(unsent->SendWebRequest(), std::logic_error);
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
    std::vector<uint8_t> file = RandomBytes(1024 * 1024 + 17, 5);
    MultipartForm form;
    form.AddField("player", "Quen Mark");
    form.AddFile("log", file, "Player-prev.log", "text/plain");
    form.AddFile("blob", {1, 2, 3});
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
    auto waiter = [&]() -> Task<void> {
        co_await request->SendWebRequest();
        resumedFrame = Time::FrameCount();
        resumedOn = std::this_thread::get_id();
    };
    auto task = waiter();
    EXPECT_FALSE(task.IsCompleted());
    EXPECT_FALSE(request->IsDone());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_GT(resumedFrame, sentFrame);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(request->Result(), WebRequestResult::Success);

    // Awaiting a request that is done already does not suspend.
    auto again = [&]() -> Task<void> { co_await request->SendWebRequest(); };
    EXPECT_THROW(again().Result(), std::logic_error);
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
