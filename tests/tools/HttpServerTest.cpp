/*
 * Drives the in-process test HTTP server with libcurl to check that it serves files, records
 * requests and injects faults as told. Fetch makes one transfer and returns the curl result beside
 * the HTTP status, body and headers, so a test can tell a bad answer from a broken connection. The
 * fixture serves a directory of known random bytes; each test then compares what curl received, or
 * what the server recorded, with the bytes it started from. Later tests use threads, since held
 * answers block the client that waits for them.
 */
#include "tests/support/EngineFixture.h"
#include "tests/support/TestHttpServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace testing_support;

namespace {

// The curl result and the HTTP status are separate: a body cut off midway leaves status 200 with
// code CURLE_PARTIAL_FILE, and a refused connection leaves status 0.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// Serves both the body and the header callback. libcurl takes any return value other than the
// number of bytes offered as a write error and aborts the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One transfer with libcurl's easy interface; `configure` adds options.
Fetched Fetch(const std::string& url, const std::function<void(CURL*)>& configure = {},
              CURL* reuse = nullptr) {
    // A handle passed in keeps its open connection and its options between calls and stays the
    // caller's to clean up; without one, the handle and its connection end with this call.
    CURL* curl = reuse ? reuse : curl_easy_init();
    Fetched result;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // Several tests call this from their own threads, so libcurl must not use signals for its
    // time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Runs after the defaults so that it can override them, as the 300 ms time-out in the
    // never-answer test replaces the 10 s one.
    if (configure)
        configure(curl);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (!reuse)
        curl_easy_cleanup(curl);
    return result;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

class HttpServerTest : public ::testing::Test {
protected:
    // The secret file lies beside the served directory, not in it, so its text in an answer proves
    // that a path escaped.
    void SetUp() override {
        content = RandomBytes(300 * 1024);
        WriteFile(dir.Path() / "root" / "data.bin", content);
        WriteFile(dir.Path() / "secret.txt", "outside the root");
        server.ServeDirectory(dir.Path() / "root");
    }

    // Members are destroyed in reverse order: the server goes before the directory it serves from.
    TempDir dir;
    std::string content;
    TestHttpServer server;
};

} // namespace

// Files and ranges ---------------------------------------------------------------------------------

TEST_F(HttpServerTest, ServesWholeFileAndHead) {
    Fetched whole = Fetch(server.Url("/data.bin"));
    EXPECT_EQ(whole.code, CURLE_OK);
    EXPECT_EQ(whole.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KB of binary data.
    EXPECT_TRUE(whole.body == content);

    Fetched head =
        Fetch(server.Url("/data.bin"), [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_NE(head.headers.find("Content-Length: " + std::to_string(content.size())), std::string::npos);
}

TEST_F(HttpServerTest, ByteRanges) {
    const size_t size = content.size();
    // With the 307200-byte file, "-3" means the last three bytes, 307197-307199. An end past the
    // file is clipped, so 307198-307250 yields two bytes. A start equal to the size is already
    // outside and gives 416, and a request for two ranges gets the whole file with 200.
    struct Case {
        std::string range;
        long status;
        size_t first;
        size_t length;
        std::string contentRange;
    } cases[] = {
        {"0-4", 206, 0, 5, "bytes 0-4/" + std::to_string(size)},
        {"1000-", 206, 1000, size - 1000,
         "bytes 1000-" + std::to_string(size - 1) + "/" + std::to_string(size)},
        {"-3", 206, size - 3, 3,
         "bytes " + std::to_string(size - 3) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)},
        {std::to_string(size - 2) + "-" + std::to_string(size + 50), 206, size - 2, 2,
         "bytes " + std::to_string(size - 2) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)},
        {std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
        {"0-1,5-6", 200, 0, size, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.range);
        Fetched fetched = Fetch(server.Url("/data.bin"),
                                [&](CURL* curl) { curl_easy_setopt(curl, CURLOPT_RANGE, c.range.c_str()); });
        EXPECT_EQ(fetched.status, c.status);
        if (c.status != 416) {
            EXPECT_EQ(fetched.body.size(), c.length);
            EXPECT_TRUE(fetched.body == content.substr(c.first, c.length));
        }
        if (!c.contentRange.empty()) {
            // The line end is part of the search, so a total with extra digits behind it would not
            // match.
            EXPECT_NE(fetched.headers.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos)
                << fetched.headers;
        }
    }
}

TEST_F(HttpServerTest, RefusesPathsLeavingTheRoot) {
    std::filesystem::create_symlink(dir.Path() / "secret.txt", dir.Path() / "root" / "link.txt");
    for (std::string path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt", "/link.txt", "/"}) {
        SCOPED_TRACE(path);
        // Without CURLOPT_PATH_AS_IS curl resolves the dot segments itself and the server would
        // never see them.
        Fetched fetched =
            Fetch(server.Url(path), [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); });
        EXPECT_EQ(fetched.status, 404);
        EXPECT_EQ(fetched.body.find("outside the root"), std::string::npos);
    }
}

// One curl handle makes all three requests, so curl can reuse the connection; equal ids on the
// first and last request and a peak of one connection show that the server kept it open.
TEST_F(HttpServerTest, KeepsConnectionsAlive) {
    CURL* curl = curl_easy_init();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Fetch(server.Url("/data.bin"), {}, curl).body == content);
    curl_easy_cleanup(curl);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].connectionId, requests[2].connectionId);
    EXPECT_EQ(server.MaxConcurrentConnections(), 1u);
}

// Request bodies -----------------------------------------------------------------------------------

TEST_F(HttpServerTest, MultipartUploadArrivesIntact) {
    std::string file = RandomBytes(2 * 1024 * 1024, 11);
    // Declared outside the callback because the form must live until the transfer inside Fetch is
    // over; it is freed right after.
    curl_mime* mime = nullptr;
    Fetched fetched = Fetch(server.Url("/upload"), [&](CURL* curl) {
        mime = curl_mime_init(curl);
        curl_mimepart* field = curl_mime_addpart(mime);
        curl_mime_name(field, "note");
        curl_mime_data(field, "hello", CURL_ZERO_TERMINATED);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "log");
        curl_mime_filename(part, "Player-prev.log");
        curl_mime_type(part, "text/plain");
        curl_mime_data(part, file.data(), file.size());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    });
    curl_mime_free(mime);
    EXPECT_EQ(fetched.code, CURLE_OK);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    auto parts = FormParts(requests[0]);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "note");
    EXPECT_EQ((*parts)[0].data, "hello");
    EXPECT_EQ((*parts)[1].name, "log");
    EXPECT_EQ((*parts)[1].fileName, "Player-prev.log");
    EXPECT_EQ((*parts)[1].contentType, "text/plain");
    EXPECT_TRUE((*parts)[1].data == file);
}

TEST_F(HttpServerTest, ChunkedRequestBody) {
    std::string body = RandomBytes(100000, 3);
    // The part of the body not yet sent; the read callback moves its start forward.
    struct Source {
        std::string_view left;
    } source{body};
    Fetch(server.Url("/chunked"), [&](CURL* curl) {
        // A POST with a read callback and no stated size makes curl use chunked encoding over
        // HTTP/1.1.
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(
            curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* data) {
                auto* from = static_cast<Source*>(data);
                // At most 7000 bytes go out per call: the 100000 bytes take 14 full pieces and one
                // of 2000, then a return of 0 ends the body.
                size_t n = std::min(size * count, std::min<size_t>(from->left.size(), 7000));
                std::copy_n(from->left.data(), n, buffer);
                from->left.remove_prefix(n);
                return n;
            });
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    });
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].HeaderValue("Transfer-Encoding").find("chunked"), std::string::npos);
    EXPECT_TRUE(requests[0].body == body);
}

// The refused inputs are a type that is not multipart, a multipart type without a boundary, and a
// body without its closing delimiter. A lone closing delimiter is valid and means zero parts,
// which differs from a failed parse; its boundary is also given in quotes.
TEST(MultipartReaderTest, RejectsMalformedBodies) {
    EXPECT_FALSE(FormParts("text/plain", "x"));
    EXPECT_FALSE(FormParts("multipart/form-data", "--b\r\n\r\nx\r\n--b--"));
    EXPECT_FALSE(FormParts("multipart/form-data; boundary=b", "--b\r\nA: 1\r\n\r\nno end"));
    auto empty = FormParts("multipart/form-data; boundary=\"b\"", "--b--\r\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Faults -------------------------------------------------------------------------------------------

TEST_F(HttpServerTest, InjectedStatusAndDelay) {
    server.SetBehaviour("/data.bin", {.delayMs = 200, .status = 500});
    auto start = std::chrono::steady_clock::now();
    Fetched fetched = Fetch(server.Url("/data.bin"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(fetched.status, 500);
    // The behaviour was set for one path only, so another path gets the plain answer for a file
    // that does not exist.
    EXPECT_EQ(Fetch(server.Url("/other")).status, 404);
}

// In the truncated case every byte of the file arrives and curl still reports a partial file, as
// the announced length is larger. The dropped cases end after exactly the given number of bytes,
// and 0 means before the first one.
TEST_F(HttpServerTest, BrokenBodies) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        CURLcode code;
        size_t received;
    } cases[] = {
        {"truncated", {.truncateBytes = 10}, CURLE_PARTIAL_FILE, content.size()},
        {"dropped", {.dropAfterBodyBytes = 70000}, CURLE_PARTIAL_FILE, 70000},
        {"dropped at once", {.dropAfterBodyBytes = 0}, CURLE_PARTIAL_FILE, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetBehaviour(c.behaviour);
        Fetched fetched = Fetch(server.Url("/data.bin"));
        EXPECT_EQ(fetched.code, c.code);
        EXPECT_EQ(fetched.body.size(), c.received);
        EXPECT_TRUE(fetched.body == content.substr(0, c.received));
    }
}

TEST_F(HttpServerTest, CorruptsOneByte) {
    server.SetBehaviour({.corruptOffset = 100000});
    Fetched fetched = Fetch(server.Url("/data.bin"));
    ASSERT_EQ(fetched.body.size(), content.size());
    std::string expected = content;
    // XOR with 0xFF flips all eight bits, so the expected byte differs from the original whatever
    // its value.
    expected[100000] ^= static_cast<char>(0xFF);
    EXPECT_TRUE(fetched.body == expected);
}

TEST_F(HttpServerTest, SlowBody) {
    server.SetHandler([](const RecordedRequest&) { return Response::Text(200, std::string(3000, 'x')); });
    server.SetBehaviour({.bytesPerSecond = 6000});
    auto start = std::chrono::steady_clock::now();
    Fetched fetched = Fetch(server.Url("/slow"));
    EXPECT_EQ(fetched.body, std::string(3000, 'x'));
    // 3000 bytes at 6000 a second take about 500 ms; the bound of 400 leaves room for how the
    // server paces its pieces.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(HttpServerTest, NeverAnswerEndsWhenThePeerLeaves) {
    server.SetBehaviour({.neverAnswer = true});
    Fetched fetched =
        Fetch(server.Url("/data.bin"), [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 300L); });
    EXPECT_EQ(fetched.code, CURLE_OPERATION_TIMEDOUT);
    // The server notices the closed connection on its own time, so the count is polled for up to
    // 200 x 10 ms, or two seconds.
    for (int i = 0; i < 200 && server.OpenConnections() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.OpenConnections(), 0u);
}

TEST(TestHttpServerTest, StopsWhileAnswersAreHeld) {
    auto server = std::make_unique<TestHttpServer>();
    server->SetBehaviour({.neverAnswer = true});
    std::thread client([url = server->Url("/x")] { Fetch(url); });
    // Stop must come while an answer is being held, so the request has to have arrived first. The
    // join then returns only because the client's transfer has ended.
    ASSERT_TRUE(server->WaitForRequests(1));
    server->Stop();
    client.join();
    EXPECT_EQ(server->OpenConnections(), 0u);
}

TEST(TestHttpServerTest, RefusedPortRefuses) {
    Fetched fetched = Fetch("http://127.0.0.1:" + std::to_string(TestHttpServer::RefusedPort()) + "/");
    EXPECT_EQ(fetched.code, CURLE_COULDNT_CONNECT);
}

// Held answers: each request is answered only once all of them have arrived, which cannot happen
// unless the client has them in flight at the same time.
TEST(TestHttpServerTest, HeldAnswersNeedConcurrentRequests) {
    auto barrier = std::make_shared<RequestBarrier>(3);
    TestHttpServer servers[3];
    std::vector<std::thread> clients;
    // Sized before the threads start: each thread writes its own element, and the vector must not
    // reallocate under them.
    std::vector<long> statuses(3);
    for (int i = 0; i < 3; ++i) {
        servers[i].SetHandler([](const RecordedRequest&) { return Response::Text(200, "ok"); });
        servers[i].SetBehaviour({.barrier = barrier});
        // The index is captured by value because the loop changes it while the threads run.
        clients.emplace_back([&, i] { statuses[i] = Fetch(servers[i].Url("/probe")).status; });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(statuses, (std::vector<long>{200, 200, 200}));
    EXPECT_EQ(barrier->Arrived(), 3u);

    TestHttpServer single;
    // Here one server holds both requests until two are in. Nothing is served on it, so the
    // released answers are 404, and the peak of two connections shows that both were open
    // together.
    single.SetBehaviour({.holdUntilRequests = 2});
    std::vector<long> singleStatuses(2);
    std::thread first([&] { singleStatuses[0] = Fetch(single.Url("/a")).status; });
    std::thread second([&] { singleStatuses[1] = Fetch(single.Url("/b")).status; });
    first.join();
    second.join();
    EXPECT_EQ(singleStatuses, (std::vector<long>{404, 404}));
    EXPECT_EQ(single.MaxConcurrentConnections(), 2u);
}
