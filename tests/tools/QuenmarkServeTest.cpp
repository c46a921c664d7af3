/*
 * Runs the quenmark-serve binary as a child process and checks it from outside, over HTTP and
 * WebSocket. A ServeProcess starts the tool and reads its address from a pipe, so Url() can be
 * used as soon as the constructor returns. Plain requests go through Get, which makes one libcurl
 * transfer; the echo test uses the project's own client, whose events arrive during engine frames,
 * hence the EngineFixture. The tests end with Terminate, which expects SIGTERM to lead to an
 * ordinary exit with status 0.
 */
#include "ShareLib/ServerSpeedTester.h"
#include "tests/support/EngineFixture.h"
#include "websocket/WebSocket.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// libcurl may deliver one body in several calls, so each piece is added to the end. Returning any
// number other than the bytes offered would make libcurl abort the transfer as a write error.
size_t Append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The quenmark-serve tool as a child process; its first output line is the URL it listens on.
class ServeProcess {
public:
    // Blocks until the child prints its first line or its end of the pipe closes. The tool is
    // therefore already announcing its address when the constructor returns, and the tests need no
    // sleep.
    explicit ServeProcess(std::vector<std::string> arguments) {
        std::string binary = std::string(std::getenv("QUENMARK_BIN") ? std::getenv("QUENMARK_BIN") : "build/bin") +
                             "/quenmark-serve";
        int output[2];
        if (::pipe(output) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            // The pointers refer to the strings in binary and arguments, which stay alive until
            // execv replaces the process. execv finds the end of the list by the null pointer
            // added last.
            std::vector<char*> argv{binary.data()};
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        // The parent has given up its copy of the write end by now. If it kept it, fgets would
        // never see the end of the stream when the child dies without printing.
        m_output = ::fdopen(output[0], "r");
        char line[256] = {};
        // Cuts the line at the newline. If the child printed nothing, m_url stays empty and the
        // address check in the first test fails.
        if (std::fgets(line, sizeof line, m_output))
            m_url = std::string(line, std::strcspn(line, "\n"));
    }
    // Covers tests that leave early through a failed ASSERT: the child is killed and reaped
    // instead of outliving the test. After Terminate there is nothing left to kill.
    ~ServeProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }

    const std::string& Url() const { return m_url; }

    // Sends SIGTERM and gives the exit status.
    int Terminate() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // The process has been reaped and its number may be reused, so the destructor must not
        // signal it again.
        m_pid = -1;
        // Death by the signal itself gives -1, so a test that expects 0 also shows that the tool
        // handled SIGTERM. A failed execv would show up as 127.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    std::string m_url;
};

// Makes one request and returns the HTTP status, or 0 when no response came. configure runs after
// the common options and just before the transfer, so it can add to them or override them.
long Get(const std::string& url, std::string* body = nullptr, const std::function<void(CURL*)>& configure = {}) {
    std::string ignored;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    // Without a target of our own type, Append would receive libcurl's default pointer, stdout,
    // and treat it as a string.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body ? body : &ignored);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    if (configure)
        configure(curl);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

} // namespace

TEST(QuenmarkServeTest, ServesProbeFilesAndUploadsThenStopsOnSigterm) {
    TempDir dir;
    WriteFile(dir.Path() / "root" / "Packages" / "version.txt", "v1");
    ServeProcess serve({"--root", (dir.Path() / "root").string(), "--uploads", (dir.Path() / "uploads").string()});
    // rfind with position 0 can match at the start alone, so this is a prefix test; the port after
    // it is chosen at run time.
    ASSERT_EQ(serve.Url().rfind("http://127.0.0.1:", 0), 0u) << serve.Url();

    EXPECT_EQ(Get(serve.Url() + ServerSpeedTester::ProbePath), 200);
    std::string body;
    EXPECT_EQ(Get(serve.Url() + "/Packages/version.txt", &body), 200);
    EXPECT_EQ(body, "v1");
    EXPECT_EQ(Get(serve.Url() + "/missing"), 404);

    // The sender's file name tries to leave the folder; the stored name is the server's own.
    std::string log = "line one\nline two\n";
    // Declared outside the lambda because the form must outlive the transfer, which starts after
    // configure has returned. It is freed once Get is done with the handle.
    curl_mime* mime = nullptr;
    long status = Get(serve.Url() + "/upload", nullptr, [&](CURL* curl) {
        mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        curl_mime_filename(part, "../../escape.log");
        curl_mime_data(part, log.data(), log.size());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    });
    curl_mime_free(mime);
    EXPECT_EQ(status, 200);
    std::vector<std::filesystem::path> stored;
    for (auto& entry : std::filesystem::directory_iterator(dir.Path() / "uploads"))
        stored.push_back(entry.path());
    // Stops here if nothing was stored, since the checks below read stored[0].
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extension(), ".log");
    EXPECT_EQ(stored[0].filename().string().find("escape"), std::string::npos);
    EXPECT_EQ(ReadFile(stored[0]), log);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "escape.log"));

    EXPECT_EQ(serve.Terminate(), 0);
}

TEST(QuenmarkServeTest, RefusesUploadsWhenNotAsked) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    ServeProcess serve({"--root", (dir.Path() / "root").string()});
    // Setting POSTFIELDS turns the request into a POST with a one-byte body. The tool was started
    // without --uploads, so it must answer 403.
    EXPECT_EQ(Get(serve.Url() + "/upload", nullptr, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x"); }),
              403);
    EXPECT_EQ(serve.Terminate(), 0);
}

class QuenmarkServeEchoTest : public EngineFixture {};

TEST_F(QuenmarkServeEchoTest, EchoesWebSocketMessagesOnTheEchoPath) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    ServeProcess serve({"--root", (dir.Path() / "root").string()});
    std::string base = "ws" + serve.Url().substr(4);

    websocket::WebSocket socket(base + "/echo");
    std::vector<std::string> received;
    std::optional<websocket::CloseEventArgs> closed;
    // Sending waits for the open event because the client refuses messages while it is still
    // connecting.
    socket.OnOpen.Add([](websocket::WebSocket& sender, const websocket::OpenEventArgs&) {
        sender.SendAsync("text \xE2\x82\xAC");
        sender.SendAsync(std::vector<uint8_t>{1, 2, 3});
    });
    socket.OnMessage.Add([&](websocket::WebSocket&, const websocket::MessageEventArgs& message) {
        received.push_back((message.IsBinary() ? "binary " : "text ") + std::to_string(message.RawData().size()));
    });
    socket.OnClose.Add([&](websocket::WebSocket&, const websocket::CloseEventArgs& close) { closed = close; });
    socket.ConnectAsync();
    ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));
    // The text is five ASCII bytes plus the three bytes of the euro sign, so 8; the binary message
    // has 3.
    EXPECT_EQ(received, (std::vector<std::string>{"text 8", "binary 3"}));
    socket.CloseAsync();
    ASSERT_TRUE(RunUntil([&] { return closed.has_value(); }));
    EXPECT_EQ(closed->code, 1000);

    websocket::WebSocket elsewhere(base + "/chat");
    std::string error;
    elsewhere.OnError.Add([&](websocket::WebSocket&, const websocket::ErrorEventArgs& args) { error = args.message; });
    elsewhere.ConnectAsync();
    ASSERT_TRUE(RunUntil([&] { return !error.empty(); }));
    EXPECT_NE(error.find("\"404 Not Found\""), std::string::npos) << error;
    EXPECT_EQ(serve.Terminate(), 0);
}

TEST(QuenmarkServeTest, RefusesUpgradesThatAreNotTheProtocols) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    ServeProcess serve({"--root", (dir.Path() / "root").string()});
    // Builds the upgrade request by hand, because the project's client would send a correct
    // version and key. libcurl does not copy the header list, so it is freed after Get returns.
    auto upgrade = [&](std::vector<std::string> extra, std::string* body) {
        curl_slist* headers = curl_slist_append(nullptr, "Upgrade: websocket");
        headers = curl_slist_append(headers, "Connection: Upgrade");
        for (auto& header : extra)
            headers = curl_slist_append(headers, header.c_str());
        long status = Get(serve.Url() + "/echo", body,
                          [headers](CURL* curl) { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers); });
        curl_slist_free_all(headers);
        return status;
    };
    std::string body;
    // The key has the right length, 24 characters with two of padding for 16 bytes, so the version
    // is what gets refused.
    EXPECT_EQ(upgrade({"Sec-WebSocket-Version: 8", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}, &body), 426);
    EXPECT_NE(body.find("version 13"), std::string::npos) << body;
    // Append adds to what is there, so the old text would otherwise still be in front of the next
    // answer.
    body.clear();
    EXPECT_EQ(upgrade({"Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: short"}, &body), 400);
    EXPECT_NE(body.find("16 bytes"), std::string::npos) << body;
    EXPECT_EQ(serve.Terminate(), 0);
}
