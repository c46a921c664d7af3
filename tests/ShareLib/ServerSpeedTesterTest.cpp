/*
 * Checks how ServerSpeedTester probes several servers at once and picks one, against small HTTP
 * servers started inside the test. SelectFastestAsync filters a list of entries and probes the
 * rest, TestUrlsAsync works on a list of URLs with a matching list of entries, and TestUrlAsync
 * makes a single probe. Network transfers run on their own thread, but a probe notices its answer
 * only when a frame is stepped, so the tests drive time with StepFrame or RunUntil. Progress lines
 * arrive through a callback, and their order and number are checked along with the result.
 */
#include "ShareLib/ServerSpeedTester.h"
#include "engine/net/NetworkThread.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

using namespace testing_support;
using Result = ServerSpeedTester::SpeedTestResult;

namespace {

// Keeps the servers and the collected lines of one test, with helpers to build entries that point
// at those servers.
class ServerSpeedTesterTest : public EngineFixture {
protected:
    // The callback holds a pointer to the fixture, so it must not be called after the test object
    // is gone. The lines keep the order in which they were reported.
    ServerSpeedTester::ProgressCallback Collect() {
        return [this](const std::string& line) { lines.push_back(line); };
    }

    // A server that answers the probe path with 200; `behaviour` adds faults.
    TestHttpServer& AddServer(Behaviour behaviour = {}) {
        // Each server sits in its own allocation, so the reference returned here stays valid when
        // a later AddServer makes the vector grow.
        auto& server = *servers.emplace_back(std::make_unique<TestHttpServer>());
        // A probe sent to a wrong path gets a 404 and counts as failed, so path mistakes show up
        // in the tests that expect an answer.
        server.SetHandler([](const RecordedRequest& request) {
            return request.path == ServerSpeedTester::ProbePath ? Response::Text(200, "ok")
                                                                : Response::Text(404, "no such path");
        });
        server.SetBehaviour(std::move(behaviour));
        return server;
    }

    static std::shared_ptr<ServerEntry> EntryFor(const TestHttpServer& server, bool preferred, int32_t priority,
                                                 bool game = false) {
        auto entry = std::make_shared<ServerEntry>();
        entry->scheme = "http://";
        entry->host = "127.0.0.1";
        entry->port = server.Port();
        entry->isPreferred = preferred;
        entry->priority = priority;
        entry->isGameServer = game;
        return entry;
    }

    // Waits in real time, without stepping a frame, until at most `count` transfers are running.
    static bool WaitForTransfersAtMost(size_t count) {
        // At 2 ms a turn, 2500 turns give up after about five seconds. The false result lets the
        // caller fail instead of hanging.
        for (int i = 0; i < 2500; ++i) {
            if (engine::NetworkThread::Instance().ActiveTransfers() <= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Sums over all servers of the test, for checks that nothing was sent anywhere.
    size_t RequestsReceived() const {
        size_t total = 0;
        for (auto& server : servers)
            total += server->RequestCount();
        return total;
    }

    std::vector<std::string> lines;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
};

// The search may match only at position 0, so a text that has the prefix further on is not
// accepted and the rest is not scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// Picking, with exact times ------------------------------------------------------------------------

// Each server holds its answer until the test lets it go; the test then waits until the network
// thread has the answer and steps one frame to the intended time, so the probe sees its request done
// exactly then.
TEST_F(ServerSpeedTesterTest, PicksByPreferenceThenPriorityThenStrictlySmallerTime) {
    struct Server {
        bool preferred;
        int32_t priority;
        double answerAtMs; // frame time at which the probe sees the request done
        bool fails = false;
    };
    struct Case {
        const char* name;
        std::vector<Server> servers;
        int32_t expected;
    } cases[] = {
        {"slow preferred low priority beats fast high priority", {{false, 100, 10}, {true, 1, 900}}, 1},
        {"higher priority beats faster time", {{false, 5, 10}, {false, 6, 500}}, 1},
        {"equal priority: 119.9 ms beats 120.0 ms", {{false, 5, 120.0}, {false, 5, 119.9}}, 1},
        {"equal priority and time: lower position stays", {{false, 5, 50}, {false, 5, 50}}, 0},
        {"negative priorities compare signed", {{false, -5, 10}, {false, -3, 100}}, 1},
        {"negative priority loses to higher negative", {{false, -1, 100}, {false, -200, 10}}, 0},
        {"no preferred answered: best of the others", {{true, 9, 10, true}, {false, 1, 30}, {false, 2, 60}}, 2},
        {"among preferred the faster wins on equal priority", {{true, 1, 40}, {true, 1, 20}, {false, 50, 5}}, 1},
        {"a failed higher priority does not count", {{false, 9, 10, true}, {false, 1, 30}}, 1},
        {"all fail", {{false, 1, 10, true}, {true, 1, 20, true}}, -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the old servers gone, index i means the same server in servers, entries, gates and
        // the row of the table.
        servers.clear();
        lines.clear();
        clock.SetSeconds(100);
        auto entries = std::make_shared<ServerEntryList>();
        std::vector<std::shared_ptr<RequestBarrier>> gates;
        for (auto& s : c.servers) {
            // Two arrivals open a gate: the server's, when it has the request, and the test's call
            // to Arrive. Until then the answer is held back.
            gates.push_back(std::make_shared<RequestBarrier>(2));
            // Status 0 leaves the handler's own 200 in place, while 500 makes the probe fail. A
            // failing server waits at its gate as well, so failures are timed like answers.
            Behaviour behaviour{.status = s.fails ? 500 : 0, .barrier = gates.back()};
            entries->push_back(EntryFor(AddServer(behaviour), s.preferred, s.priority));
        }
        auto task = ServerSpeedTester::SelectFastestAsync(entries, [](const ServerEntry&) { return true; }, 5, Collect());
        // No gate is opened before every server holds its request, so the answer times are set by
        // the table and not by how fast the connections were made.
        for (auto& server : servers)
            ASSERT_TRUE(server->WaitForRequests(1));

        // Holds server positions sorted by answer time. For times 120.0 and 119.9 it becomes 1, 0,
        // so the frames step by 119.9 ms and then by the remaining 0.1 ms.
        std::vector<size_t> order(c.servers.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return c.servers[a].answerAtMs < c.servers[b].answerAtMs; });
        double nowMs = 0;
        size_t running = c.servers.size();
        // The loop has no step of its own, because the inner loop moves k past all servers due at
        // the same time. Two servers at 50 ms thus share one frame and get equal times.
        for (size_t k = 0; k < order.size();) {
            double at = c.servers[order[k]].answerAtMs;
            // Everything due at the same time is let go before the one frame that sees it.
            for (; k < order.size() && c.servers[order[k]].answerAtMs == at; ++k) {
                gates[order[k]]->Arrive();
                --running;
            }
            // The frame must not run before the network thread has the answers. Stepped too early,
            // it would miss one, and the probe would see it a frame later with a larger time.
            ASSERT_TRUE(WaitForTransfersAtMost(running));
            StepFrame(at - nowMs);
            nowMs = at;
        }
        // The frame that shows the last answer also finishes the pick, so no further frame is
        // stepped.
        ASSERT_TRUE(task.IsCompleted());
        EXPECT_EQ(task.Result(), c.expected);
        ASSERT_FALSE(lines.empty());
        if (c.expected < 0) {
            EXPECT_EQ(lines.back(), ServerSpeedTester::NoAnswerLine);
        } else {
            // The filter passes everything here, so the position among the tested servers, shown
            // in the line, equals the position in the list.
            auto& chosen = c.servers[static_cast<size_t>(c.expected)];
            EXPECT_EQ(lines.back(), ServerSpeedTester::ChoiceLine(c.expected, chosen.preferred, chosen.priority));
        }
        // Losing and failing servers must be reported too, not just the chosen one. The base URL
        // already ends in a slash, so "probe" is added without one.
        for (size_t i = 0; i < c.servers.size(); ++i) {
            std::string url = ServerSpeedTester::BuildProbeBaseUrl(*(*entries)[i]) + "probe";
            bool reported = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return c.servers[i].fails ? StartsWith(line, ServerSpeedTester::ProbeFailurePrefix + url)
                                          : StartsWith(line, url + " answered in ");
            });
            EXPECT_TRUE(reported) << url;
        }
    }
}

TEST_F(ServerSpeedTesterTest, MeasuresUntilTheFrameThatSeesTheAnswer) {
    auto gate = std::make_shared<RequestBarrier>(2);
    auto& server = AddServer({.barrier = gate});
    clock.SetSeconds(3);
    auto task = ServerSpeedTester::TestUrlAsync(server.Url("/probe"), 5, Collect());
    ASSERT_TRUE(server.WaitForRequests(1));
    // Five frames of 20 ms make 100 ms while the server still holds its answer. The last frame of
    // 19.9 ms brings the measured time to 119.9 ms.
    StepFrames(5, 20);
    gate->Arrive();
    // From here the answer has reached the network thread, but the probe has not looked yet. Time
    // up to the next frame therefore still counts.
    ASSERT_TRUE(WaitForTransfersAtMost(0));
    EXPECT_FALSE(task.IsCompleted()); // seen only at the next frame's check
    StepFrame(19.9);
    ASSERT_TRUE(task.IsCompleted());
    Result result = task.Result();
    EXPECT_TRUE(result.success);
    // The time is a float, so it is compared with a small tolerance, while the line below shows it
    // rounded to one decimal.
    EXPECT_NEAR(result.elapsedMs, 119.9f, 0.01f);
    EXPECT_EQ(lines, (std::vector<std::string>{server.Url("/probe") + " answered in 119.9 ms"}));
}

// Picking, with real servers -----------------------------------------------------------------------

TEST_F(ServerSpeedTesterTest, SlowPreferredLowPriorityServerBeatsFastHighPriorityOne) {
    auto entries = std::make_shared<ServerEntryList>();
    entries->push_back(EntryFor(AddServer(), false, 1000));
    // Loses on both priority (-10 against 1000) and time, and still wins because preference is
    // compared first. The pick must therefore wait for the slower probe and not settle for the
    // first answer.
    entries->push_back(EntryFor(AddServer({.delayMs = 300}), true, -10));
    auto task = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, Collect());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(task.Result(), 1);
    EXPECT_EQ(lines.back(), ServerSpeedTester::ChoiceLine(1, true, -10));
}

TEST_F(ServerSpeedTesterTest, NotFoundIsAFailure) {
    auto& missing = AddServer();
    missing.SetHandler([](const RecordedRequest&) { return Response::Text(404, "gone"); });
    auto& answering = AddServer();
    // The missing server is preferred and has the higher priority, so it would win if a 404
    // counted as an answer.
    auto entries = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(missing, true, 100), EntryFor(answering, false, 1)});
    auto task = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, Collect());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(task.Result(), 1);
    std::string url = missing.Url("/probe");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        ServerSpeedTester::ProbeFailureLine(url, "HTTP 404 Not Found from 127.0.0.1:" + std::to_string(missing.Port()))),
              lines.end());

    // An empty callback is allowed. A failed probe reports 0 ms, so success has to be checked
    // before its time is used.
    auto single = ServerSpeedTester::TestUrlAsync(url, 5, {});
    ASSERT_TRUE(RunUntil([&] { return single.IsCompleted(); }));
    EXPECT_FALSE(single.Result().success);
    EXPECT_EQ(single.Result().elapsedMs, 0.0f);
}

// The filter drops entry 0, so entries 1 and 2 are tested as positions 0 and 1. Entry 2 wins with
// priority 7: the line names it 1, while the result, an index into the full list, is 2.
TEST_F(ServerSpeedTesterTest, ChoiceLineShowsTestedPositionResultIsFullListPosition) {
    auto entries = std::make_shared<ServerEntryList>();
    entries->push_back(EntryFor(AddServer(), true, 100, /*game*/ true));
    entries->push_back(EntryFor(AddServer(), false, 1));
    entries->push_back(EntryFor(AddServer(), false, 7));
    auto task = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, Collect());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(task.Result(), 2);
    EXPECT_EQ(lines.back(), ServerSpeedTester::ChoiceLine(1, false, 7));
    // A server that the filter refuses is not contacted at all, even though it is preferred and
    // has the highest priority.
    EXPECT_EQ(servers[0]->RequestCount(), 0u);

    // The same without a progress callback.
    auto quiet = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, {});
    ASSERT_TRUE(RunUntil([&] { return quiet.IsCompleted(); }));
    EXPECT_EQ(quiet.Result(), 2);
}

// Concurrency --------------------------------------------------------------------------------------

// No server answers before every server has its request, so probes sent one after the other could
// never finish; a barrier that times out answers 503 and the probe would fail.
TEST_F(ServerSpeedTesterTest, AllProbesAreInFlightAtOnce) {
    constexpr int count = 8;
    auto barrier = std::make_shared<RequestBarrier>(count);
    auto entries = std::make_shared<ServerEntryList>();
    for (int i = 0; i < count; ++i)
        entries->push_back(EntryFor(AddServer({.barrier = barrier}), false, i));
    auto task = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, Collect());
    EXPECT_EQ(lines.size(), size_t(count)); // every start line during the call
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    // All servers are alike but for the priority, which equals the index, so the last one wins
    // whatever the times were.
    EXPECT_EQ(task.Result(), count - 1);
    // Eight start lines, eight answer lines and one choice line make 17.
    ASSERT_EQ(lines.size(), size_t(2 * count + 1));
    // Start lines come in list order, so each is checked against its index; the empty URL leaves
    // just the part before the address. Answers may come in any order, so for them only the
    // wording is checked.
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(StartsWith(lines[size_t(i)], ServerSpeedTester::ProbeStartLine(i, "")));
        EXPECT_NE(lines[size_t(count + i)].find(" answered in "), std::string::npos) << lines[size_t(count + i)];
        EXPECT_EQ(servers[size_t(i)]->RequestCount(), 1u);
    }
}

TEST_F(ServerSpeedTesterTest, TwoTestsStartedTogetherOverlap) {
    // Each of the two tests sends three requests, so neither can open a barrier of six alone. If
    // the second test waited for the first, the barrier would not fill.
    auto barrier = std::make_shared<RequestBarrier>(6);
    auto entries = std::make_shared<ServerEntryList>();
    // Multiples of three, 0 and 3, get priority 10, and odd positions are game servers. This puts
    // one clear winner in each group.
    for (int i = 0; i < 6; ++i)
        entries->push_back(EntryFor(AddServer({.barrier = barrier}), false, i % 3 == 0 ? 10 : 1, i % 2 == 1));
    std::vector<std::string> resourceLines;
    std::vector<std::string> gameLines;
    auto resources = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5,
                                                           [&](const std::string& line) { resourceLines.push_back(line); });
    auto games = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsGameServer, 5,
                                                       [&](const std::string& line) { gameLines.push_back(line); });
    ASSERT_TRUE(RunUntil([&] { return resources.IsCompleted() && games.IsCompleted(); }));
    EXPECT_EQ(resources.Result(), 0); // resource servers 0, 2, 4; priority 10 at 0
    EXPECT_EQ(games.Result(), 3);     // game servers 1, 3, 5; priority 10 at 3
    // Three start lines, three answers and one choice line. Each test reports to its own callback,
    // so their lines do not mix.
    EXPECT_EQ(resourceLines.size(), 7u);
    EXPECT_EQ(gameLines.size(), 7u);
    EXPECT_EQ(barrier->Arrived(), 6u);
}

// Argument errors ----------------------------------------------------------------------------------

TEST_F(ServerSpeedTesterTest, InvalidListsGiveTheLineThenTheErrorAndSendNothing) {
    auto& server = AddServer();
    auto one = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, false, 1)});
    auto two = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, false, 1), EntryFor(server, false, 2)});
    auto url = std::make_shared<std::vector<std::string>>(std::vector<std::string>{server.BaseUrl()});
    // URL i belongs to entry i, so both lists must be present, not empty and of equal length. The
    // rows break these rules one at a time, with a length mismatch in both directions.
    struct Case {
        const char* name;
        std::shared_ptr<std::vector<std::string>> urls;
        std::shared_ptr<ServerEntryList> entries;
    } cases[] = {
        {"no URL list", nullptr, one},
        {"no entry list", url, nullptr},
        {"two empty lists", std::make_shared<std::vector<std::string>>(), std::make_shared<ServerEntryList>()},
        {"more entries than URLs", url, two},
        {"more URLs than entries", std::make_shared<std::vector<std::string>>(2, server.BaseUrl()), one},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        auto task = ServerSpeedTester::TestUrlsAsync(c.urls, c.entries, ServerSpeedTester::ProbePath, 5, Collect());
        // Bad arguments end the task during the call itself, with no frame stepped.
        ASSERT_TRUE(task.IsCompleted());
        EXPECT_EQ(lines, (std::vector<std::string>{ServerSpeedTester::InvalidArgumentsLine}));
        std::optional<std::string> error;
        // Awaits the task to see the error as a calling coroutine would. The lambda has a name
        // because its captures live in the lambda object, which must outlast the coroutine that
        // uses them.
        auto caller = [&]() -> engine::Task<void> {
            try {
                co_await task;
            } catch (const std::invalid_argument& raised) {
                error = raised.what();
            }
        };
        // The awaited task has already ended, so the caller runs through to its catch during this
        // call and error is set by the next line.
        auto awaiting = caller();
        EXPECT_EQ(error, ServerSpeedTester::InvalidArgumentsErrorMessage);
    }
    // A request sent by mistake would need time to arrive, so some frames and 50 ms of real time
    // pass before the counts are checked.
    StepFrames(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(engine::NetworkThread::Instance().ActiveTransfers(), 0u);
}

// Having nothing to probe is a normal result here, unlike the two empty lists given to
// TestUrlsAsync, which are an error with a line. In the last row the list has an entry, but it is
// a resource server and the filter asks for game servers.
TEST_F(ServerSpeedTesterTest, NothingToTestGivesMinusOneWithoutALine) {
    auto& server = AddServer();
    auto resourceOnly = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, true, 1)});
    struct Case {
        const char* name;
        std::shared_ptr<ServerEntryList> entries;
    } cases[] = {
        {"null list", nullptr},
        {"empty list", std::make_shared<ServerEntryList>()},
        {"filter passes nothing", resourceOnly},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = ServerSpeedTester::SelectFastestAsync(c.entries, ServerConfig::IsGameServer, 5, Collect());
        ASSERT_TRUE(task.IsCompleted());
        EXPECT_EQ(task.Result(), -1);
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// The errors are kept in the task and come out when the result is read, not from the call that
// starts it.
TEST_F(ServerSpeedTesterTest, MissingFilterOrEntryFailsWhereUsed) {
    auto& server = AddServer();
    auto withHole = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, false, 1), nullptr});
    auto noFilter = ServerSpeedTester::SelectFastestAsync(withHole, nullptr, 5, Collect());
    ASSERT_TRUE(noFilter.IsFaulted());
    EXPECT_THROW(noFilter.Result(), std::invalid_argument);
    auto holeInSelect = ServerSpeedTester::SelectFastestAsync(withHole, ServerConfig::IsResourceServer, 5, Collect());
    ASSERT_TRUE(holeInSelect.IsFaulted());
    // The first entry is valid and still gets no request, so the filter has gone through the whole
    // list before the first probe is sent.
    EXPECT_EQ(RequestsReceived(), 0u);

    // In the list given to the test itself, the hole is met at the pick, after every probe ended.
    auto urls = std::make_shared<std::vector<std::string>>(2, server.BaseUrl());
    auto test = ServerSpeedTester::TestUrlsAsync(urls, withHole, ServerSpeedTester::ProbePath, 5, Collect());
    ASSERT_TRUE(RunUntil([&] { return test.IsCompleted(); }));
    EXPECT_THROW(test.Result(), std::invalid_argument);
    // Both probes ran, because they need only the URLs. The entries are looked at later, for
    // preference and priority.
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_TRUE(WaitForTransfersAtMost(0));
}

// An exception from the progress callback belongs to the probe that reported the line. The other
// probe is neither cancelled nor left behind: the test waits for it and then passes the error on.
TEST_F(ServerSpeedTesterTest, ErrorInsideAProbeEndsTheTestOnceAllProbesEnded) {
    auto& fast = AddServer();
    auto& slow = AddServer({.delayMs = 300});
    auto entries = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(fast, false, 1), EntryFor(slow, false, 2)});
    std::string fastUrl = fast.Url("/probe");
    auto task = ServerSpeedTester::SelectFastestAsync(entries, ServerConfig::IsResourceServer, 5, [&](const std::string& line) {
        lines.push_back(line);
        if (StartsWith(line, fastUrl + " answered"))
            throw std::runtime_error("progress display broke");
    });
    // Two start lines and the answer of the fast server make three. The slow server waits 300 ms,
    // which leaves time to check the unfinished task.
    ASSERT_TRUE(RunUntil([&] { return lines.size() == 3; }));
    EXPECT_FALSE(task.IsCompleted()); // the slow probe is still running
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(lines.size(), 4u); // the slow probe's line, but no choice line
    EXPECT_THROW(task.Result(), std::runtime_error);
    // Confirms that the failed test leaves no transfer running behind it.
    EXPECT_TRUE(WaitForTransfersAtMost(0));
}

// URLs ---------------------------------------------------------------------------------------------

TEST_F(ServerSpeedTesterTest, BuildsProbeBaseUrls) {
    // The port follows the same rule as in ServerConfig::GetServerUrl: 999 is left out, 1000 is
    // shown. A slash is added at the end in each case, so even an entry without scheme and host
    // gives "/".
    struct Case {
        std::string scheme;
        std::string host;
        uint16_t port;
        std::string expected;
    } cases[] = {
        {"http://", "cdn.example", 999, "http://cdn.example/"},
        {"http://", "cdn.example", 1000, "http://cdn.example:1000/"},
        {"https://", "cdn.example", 65535, "https://cdn.example:65535/"},
        {"http://", "cdn.example", 0, "http://cdn.example/"},
        {"", "", 80, "/"},
    };
    for (auto& c : cases) {
        ServerEntry entry;
        entry.scheme = c.scheme;
        entry.host = c.host;
        entry.port = c.port;
        EXPECT_EQ(ServerSpeedTester::BuildProbeBaseUrl(entry), c.expected);
    }
}

// Slashes at the end of the base and at the start of the path are dropped and a single one is put
// between them. A base ending in /// and the path ///probe give /probe, and an empty path still
// gives /.
TEST_F(ServerSpeedTesterTest, JoinsBaseAndPathWithOneSlash) {
    auto& server = AddServer();
    // Answers any path with 200, so a wrongly joined address shows in the recorded request and not
    // merely as a failed probe.
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, "any path"); });
    struct Case {
        std::string base;
        std::string path;
        std::string expectedPath;
    } cases[] = {
        {server.BaseUrl() + "///", "///probe", "/probe"},
        {server.BaseUrl(), "probe", "/probe"},
        {server.BaseUrl() + "/", "", "/"},
        {server.BaseUrl() + "//", "/", "/"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        lines.clear();
        // One server handles all rows, so the requests of earlier rows are still counted.
        size_t before = server.RequestCount();
        auto task = ServerSpeedTester::TestUrlsAsync(std::make_shared<std::vector<std::string>>(1, c.base),
                                                     std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, false, 1)}),
                                                     c.path, 5, Collect());
        ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        EXPECT_EQ(task.Result(), 0);
        EXPECT_EQ(lines.front(), ServerSpeedTester::ProbeStartLine(0, server.BaseUrl() + c.expectedPath));
        ASSERT_EQ(server.RequestCount(), before + 1);
        EXPECT_EQ(server.Requests().back().path, c.expectedPath);
    }
}

// Time-outs and line order -------------------------------------------------------------------------

TEST_F(ServerSpeedTesterTest, TimeoutZeroHasNoLimitAndOneSecondEndsASilentServer) {
    // The late answer comes after 1.3 s, beyond the one-second limit of the other probe, so its
    // success shows that a time-out of 0 sets no limit.
    auto& late = AddServer({.delayMs = 1300});
    auto& silent = AddServer({.neverAnswer = true});
    auto start = std::chrono::steady_clock::now();
    auto unlimited = ServerSpeedTester::TestUrlAsync(late.Url("/probe"), 0, Collect());
    auto limited = ServerSpeedTester::TestUrlAsync(silent.Url("/probe"), 1, Collect());
    ASSERT_TRUE(RunUntil([&] { return limited.IsCompleted(); }));
    // The bound of 1250 ms lies between the time-out at 1 s and the late answer at 1.3 s. It shows
    // that the time-out itself ended the probe and that neither probe waits for the other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1250));
    EXPECT_FALSE(limited.Result().success);
    EXPECT_EQ(limited.Result().elapsedMs, 0.0f);
    // A single probe writes no start line, and the unlimited one is still waiting, so the failure
    // line stands alone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ServerSpeedTester::ProbeFailureLine(
                            silent.Url("/probe"),
                            "No answer from 127.0.0.1:" + std::to_string(silent.Port()) + " within the time-out of 1 s."));
    ASSERT_TRUE(RunUntil([&] { return unlimited.IsCompleted(); }));
    EXPECT_TRUE(unlimited.Result().success);
}

// The text "no address" cannot be used as a URL, so that request is over as soon as it is made.
// Three lines are there before any frame: start of 0, failure of 0, start of 1.
TEST_F(ServerSpeedTesterTest, ARequestDoneAtOnceReportsBeforeTheNextProbeStarts) {
    auto& server = AddServer();
    auto urls = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"no address", server.BaseUrl()});
    // Both entries point at the working server, but the probes go to the addresses in the URL
    // list. Entry 0 is preferred with priority 50 and would win if its failed probe counted.
    auto entries = std::make_shared<ServerEntryList>(ServerEntryList{EntryFor(server, true, 50), EntryFor(server, false, 1)});
    auto task = ServerSpeedTester::TestUrlsAsync(urls, entries, "probe", 5, Collect());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ServerSpeedTester::ProbeStartLine(0, "no address/probe"));
    EXPECT_TRUE(StartsWith(lines[1], ServerSpeedTester::ProbeFailureLine("no address/probe", "Invalid address")));
    EXPECT_EQ(lines[2], ServerSpeedTester::ProbeStartLine(1, server.Url("/probe")));
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(task.Result(), 1);
    // The answer of probe 1 and the choice line join the three lines from the call.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(StartsWith(lines[3], server.Url("/probe") + " answered in "));
    EXPECT_EQ(lines[4], ServerSpeedTester::ChoiceLine(1, false, 1));
}

TEST_F(ServerSpeedTesterTest, RefusedProbeFailsWithTimeZero) {
    // Nothing listens on this port, so the connection is refused outright and the probe ends
    // without using up its time-out of 5 s.
    std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort()) + "/probe";
    clock.SetSeconds(1);
    auto task = ServerSpeedTester::TestUrlAsync(url, 5, Collect());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_FALSE(task.Result().success);
    EXPECT_EQ(task.Result().elapsedMs, 0.0f);
    ASSERT_EQ(lines.size(), 1u);
    // Compares only the start of the line, up to "Cannot connect to", and leaves the rest of the
    // message open.
    EXPECT_TRUE(StartsWith(lines[0], ServerSpeedTester::ProbeFailurePrefix + url + ServerSpeedTester::ProbeFailureSeparator +
                                         "Cannot connect to "));
}
