/*
 * Runs the quenmark-serve tool as a child process and checks it from outside: files, ranges, log
 * uploads, load and the WebSocket echo. ServeProcess starts the tool and learns its port from the
 * first output line; Get and PostForm talk to it through libcurl, and RawConnection sends bytes
 * that an HTTP client would not. The upload tests look at the uploads directory as well as the
 * status, because refused or broken uploads must leave nothing there. One test builds the content
 * server in process instead, to shorten its head time-out.
 */
#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerSpeedTester.h"
#include "engine/net/WebRequest.h"
#include "tests/support/EngineFixture.h"
#include "tools/serve/ContentServer.h"
#include "websocket/WebSocket.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

// libcurl requires the full byte count back; anything else aborts the transfer.
size_t Append(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The quenmark-serve tool as a child process; its first output line is the URL it listens on.
class ServeProcess {
public:
    explicit ServeProcess(std::vector<std::string> arguments) {
        // The fallback path is relative, so without QUENMARK_BIN the tests must run from the
        // directory that holds build/bin.
        std::string binary =
            std::string(std::getenv("QUENMARK_BIN") ? std::getenv("QUENMARK_BIN") : "build/bin") +
            "/quenmark-serve";
        int output[2];
        if (::pipe(output) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            // The pointers refer to strings held by this constructor, which stay alive until execv
            // replaces the process; execv also needs the null pointer at the end.
            std::vector<char*> argv{binary.data()};
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        m_output = ::fdopen(output[0], "r");
        char line[256] = {};
        // Blocks until the tool prints its line, so a constructed object means that the server has
        // announced its port. If the child exits first, the read meets the end of the pipe and the
        // URL stays empty; that works only because the parent has closed its own copy of the write
        // end.
        if (std::fgets(line, sizeof line, m_output))
            m_url = std::string(line, std::strcspn(line, "\n"));
        if (m_url.rfind("http://127.0.0.1:", 0) == 0)
            m_port = static_cast<uint16_t>(std::stoi(m_url.substr(17)));
    }
    ~ServeProcess() {
        // Terminate sets the pid to -1 once the child is reaped. The check matters, because kill
        // with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }

    const std::string& Url() const { return m_url; }
    uint16_t Port() const { return m_port; }

    // A field of /proc/PID/status in its own unit (kB for memory), or -1.
    long Status(const std::string& field) const {
        // For "VmHWM:   5120 kB" the text after the colon goes to stol, which skips the blanks,
        // stops before the unit and gives 5120. The colon in the comparison keeps a field from
        // matching a longer name.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        return -1;
    }

    // Sends SIGTERM and gives the exit status.
    int Terminate() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // A child killed by the signal itself gives -1, so a 0 here proves that the tool caught
        // SIGTERM and left in the normal way.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    std::string m_url;
    uint16_t m_port = 0;
};

// The curl result is not returned: a transfer that got no answer shows as status 0. Without
// further options this is a GET; configure turns it into a POST or changes the time-out, and runs
// last so that it can override the defaults.
long Get(const std::string& url, std::string* body = nullptr,
         const std::function<void(CURL*)>& configure = {}) {
    std::string ignored;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    // Append always writes through its target pointer, so a caller that does not want the body
    // still needs a string behind it.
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

struct FormSection {
    std::string field;
    std::string fileName; // empty for a plain field
    std::string data;
};

long PostForm(const std::string& url, const std::vector<FormSection>& sections) {
    // The form is built on the handle that Get creates, but must outlive the transfer, so it is
    // kept here and freed after Get returns.
    curl_mime* mime = nullptr;
    long status = Get(url, nullptr, [&](CURL* curl) {
        mime = curl_mime_init(curl);
        for (auto& section : sections) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, section.field.c_str());
            // A part without a file name is an ordinary form field, which is how the tests produce
            // the "plain field" case.
            if (!section.fileName.empty())
                curl_mime_filename(part, section.fileName.c_str());
            // The length is passed along, so the data may contain zero bytes.
            curl_mime_data(part, section.data.data(), section.data.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    });
    curl_mime_free(mime);
    return status;
}

// A plain TCP connection, for requests no HTTP client would send and for peers that misbehave.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("cannot connect: ") + std::strerror(errno));
    }
    ~RawConnection() { ::close(m_socket); }
    RawConnection(const RawConnection&) = delete;

    // True only when one send took everything; a partial send counts as a failure and is not
    // continued. A peer that has gone gives false instead of a SIGPIPE.
    bool Send(std::string_view bytes) {
        return ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // What arrives until `until` shows up in it, the peer closes, or `timeout` passes.
    std::string Receive(std::chrono::milliseconds timeout, std::string_view until = {}) {
        std::string received;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // With no text to look for, only the close or the time-out ends the loop. The whole string
        // is searched each time, as the text can be split across two reads.
        while (until.empty() || received.find(until) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd descriptor{m_socket, POLLIN, 0};
            // The time left is checked first because poll takes a negative time-out as "wait
            // without end".
            if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[16 * 1024];
            ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
            // An orderly end and a reset both count as closed. A time-out leaves the flag as it
            // was, which lets a caller tell a silent peer from one that hung up.
            if (got <= 0) {
                m_closed = true;
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }

    bool Closed() const { return m_closed; }

private:
    int m_socket = -1;
    bool m_closed = false;
};

// For effects the server shows some time after a request, such as files appearing or going. The
// condition is tested at least once, even with a time-out of zero.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

class QuenmarkServeTest : public ::testing::Test {
protected:
    // Lists partial files too, so an empty result means that nothing at all was left behind. The
    // fixture does not create the directory; if the tool had not, the iterator would throw.
    std::vector<std::filesystem::path> Uploads() const {
        std::vector<std::filesystem::path> stored;
        for (auto& entry : std::filesystem::directory_iterator(dir.Path() / "uploads"))
            stored.push_back(entry.path());
        return stored;
    }

    std::string UploadUrl() const { return serve.Url() + ServerSettingsPanel::LogUploadPath; }

    // The order of these members matters: root is built inside dir, and serve needs root on its
    // command line. On the way out the child is killed before its directory goes.
    TempDir dir;
    std::filesystem::path root = [this] {
        WriteFile(dir.Path() / "root" / "Packages" / "version.txt", "v1");
        return dir.Path() / "root";
    }();
    ServeProcess serve{{"--root", root.string(), "--uploads", (dir.Path() / "uploads").string()}};
};

} // namespace

// Files, the probe and the upload ------------------------------------------------------------------

TEST_F(QuenmarkServeTest, ServesProbeFilesAndTheLogUploadThenStopsOnSigterm) {
    ASSERT_EQ(serve.Url().rfind("http://127.0.0.1:", 0), 0u) << serve.Url();
    EXPECT_EQ(Get(serve.Url() + ServerSpeedTester::ProbePath), 200);
    std::string body;
    EXPECT_EQ(Get(serve.Url() + "/Packages/version.txt", &body), 200);
    EXPECT_EQ(body, "v1");
    EXPECT_EQ(Get(serve.Url() + "/missing"), 404);

    // The log holds CR LF followed by two dashes, the way a multipart delimiter begins, so a
    // parser that stops at the dashes without comparing the boundary would cut it short.
    std::string log = "line one\r\n--not a boundary\r\nline two\n";
    EXPECT_EQ(PostForm(UploadUrl(),
                       {{ServerSettingsPanel::UploadFieldName, SharedConstants::PreviousLogFileName, log}}),
              200);
    auto stored = Uploads();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extension(), ".log");
    EXPECT_EQ(ReadFile(stored[0]), log);

    EXPECT_EQ(serve.Terminate(), 0);
}

TEST_F(QuenmarkServeTest, RefusesEveryUploadThatIsNotTheLauncherLog) {
    const std::string field = ServerSettingsPanel::UploadFieldName;
    const std::string name = SharedConstants::PreviousLogFileName;
    // Each case departs from the accepted upload in one respect, such as the path, field name,
    // file name or number of sections, so a failure points at the check that let it through.
    struct Case {
        const char* what;
        std::string path;
        std::vector<FormSection> sections;
    } cases[] = {
        {"another path", "/upload", {{field, name, "log"}}},
        {"a file path", "/Packages/version.txt", {{field, name, "log"}}},
        {"another field name", ServerSettingsPanel::LogUploadPath, {{"file", name, "log"}}},
        {"another file name", ServerSettingsPanel::LogUploadPath, {{field, "../../escape.log", "log"}}},
        {"a plain field", ServerSettingsPanel::LogUploadPath, {{field, "", "log"}}},
        {"a second section",
         ServerSettingsPanel::LogUploadPath,
         {{field, name, "log"}, {"note", "", "hello"}}},
        {"no section", ServerSettingsPanel::LogUploadPath, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        long status = PostForm(serve.Url() + c.path, c.sections);
        // Any client error will do, since the cases are refused for different reasons.
        EXPECT_GE(status, 400);
        EXPECT_LT(status, 500);
        EXPECT_TRUE(Uploads().empty()) << "nothing stored, no partial file left";
    }

    // CURLOPT_POSTFIELDS sends a URL-encoded body, so the path is right and the form type is not.
    // The plain GET after it fails on the method instead.
    EXPECT_EQ(
        Get(UploadUrl(), nullptr, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "log=x"); }),
        400);
    EXPECT_EQ(Get(UploadUrl()), 405);
}

// The body goes to a partial file as it arrives; a form cut off before its closing boundary leaves
// nothing behind.
TEST_F(QuenmarkServeTest, AnUploadCutOffIsNotStored) {
    // Held by pointer so that the test can close the socket in the middle of the upload.
    auto connection = std::make_unique<RawConnection>(serve.Port());
    // The head promises 100000 bytes and about half of them follow, so the server has part of the
    // file and keeps waiting for the rest.
    connection->Send(
        "POST " + std::string(ServerSettingsPanel::LogUploadPath) +
        " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 100000\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"log\"; filename=\"" +
        std::string(SharedConstants::PreviousLogFileName) + "\"\r\n\r\n" + std::string(50000, 'x'));
    // The partial file must be seen before the connection is dropped; otherwise the empty
    // directory at the end could just mean that nothing had been written yet.
    ASSERT_TRUE(WaitUntil([&] { return Uploads().size() == 1; }));
    EXPECT_EQ(Uploads()[0].extension(), ".part");
    connection.reset();
    EXPECT_TRUE(WaitUntil([&] { return Uploads().empty(); }));
}

TEST(QuenmarkServeUploadsOffTest, RefusesUploadsWhenNotAsked) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    // Started without --uploads, so even the form that the other tests show to be accepted gets
    // 403.
    ServeProcess serve({"--root", (dir.Path() / "root").string()});
    EXPECT_EQ(PostForm(serve.Url() + ServerSettingsPanel::LogUploadPath,
                       {{ServerSettingsPanel::UploadFieldName, SharedConstants::PreviousLogFileName, "log"}}),
              403);
    EXPECT_EQ(serve.Terminate(), 0);
}

// The launcher's own sender, with the form the settings panel builds, is what the upload takes.
class QuenmarkServePanelUploadTest : public EngineFixture {};

TEST_F(QuenmarkServePanelUploadTest, TakesTheFormTheSettingsPanelSends) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    ServeProcess serve(
        {"--root", (dir.Path() / "root").string(), "--uploads", (dir.Path() / "uploads").string()});
    // Random bytes contain zeros and line ends, so the comparison at the end also covers binary
    // content.
    std::string log = RandomBytes(300 * 1024, 5);
    engine::MultipartForm form;
    form.AddFile(ServerSettingsPanel::UploadFieldName, std::vector<uint8_t>(log.begin(), log.end()),
                 SharedConstants::PreviousLogFileName, ServerSettingsPanel::UploadContentType);
    auto request =
        engine::WebRequest::Post(serve.Url() + ServerSettingsPanel::LogUploadPath, std::move(form));
    request->SendWebRequest();
    ASSERT_TRUE(RunUntil([&] { return request->IsDone(); }));
    EXPECT_EQ(request->Result(), engine::WebRequestResult::Success) << request->Error();
    // This class has its own fixture, so the listing is repeated here; the finished upload must be
    // the only file, with no partial one beside it.
    std::vector<std::filesystem::path> stored;
    for (auto& entry : std::filesystem::directory_iterator(dir.Path() / "uploads"))
        stored.push_back(entry.path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(ReadFile(stored[0]) == log);
    request->Dispose();
}

TEST_F(QuenmarkServeTest, RefusesPathsLeavingTheRoot) {
    WriteFile(dir.Path() / "secret.txt", "outside the root");
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_symlink(dir.Path() / "secret.txt", root / "link.txt");
    // The list covers plain and percent-encoded dots, encoded slashes, backslashes, a symbolic
    // link that leads out, a directory, a zero byte, a broken escape and a target without its
    // leading slash. A raw connection sends them, since curl would resolve or reject some before
    // the server saw them.
    for (std::string path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                             "/%2E%2E/secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt", "/..%2fsecret.txt",
                             "/sub%2f..%2f..%2fsecret.txt", "/..\\secret.txt", "/sub\\..\\..\\secret.txt",
                             "/%5c..%5csecret.txt", "/link.txt", "/sub", "/%00", "/%zz", "secret.txt"}) {
        SCOPED_TRACE(path);
        RawConnection connection(serve.Port());
        connection.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::string answer = connection.Receive(std::chrono::seconds(5));
        // Either status is accepted: a path that cannot be parsed may be a bad request, while one
        // that parses but leads outside is reported like a missing file.
        EXPECT_TRUE(answer.rfind("HTTP/1.1 404 ", 0) == 0 || answer.rfind("HTTP/1.1 400 ", 0) == 0) << answer;
        EXPECT_EQ(answer.find("outside the root"), std::string::npos);
    }
    EXPECT_EQ(Get(serve.Url() + "/sub/../Packages/version.txt"), 200) << "a path that stays inside is fine";
}

// Ranges as curl, a client this project did not write, asks for them and reads the answers.
TEST_F(QuenmarkServeTest, ServesByteRangesToCurl) {
    std::string content = RandomBytes(300 * 1024, 9);
    WriteFile(root / "data.bin", content);
    const size_t size = content.size();
    // Both positions are inclusive, as in the header itself: the first five bytes of the
    // 307200-byte file are "bytes 0-4/307200".
    auto bytes = [&](size_t first, size_t last) {
        return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    };
    // An end beyond the file is clipped to its last byte, a start at the size is refused with 416,
    // and two ranges at once are answered with the whole file and 200.
    struct Case {
        std::string range; // curl's --range argument; empty for none
        int status;
        size_t first;
        size_t length;
        std::string contentRange;
    } cases[] = {
        {"", 200, 0, size, ""},
        {"0-4", 206, 0, 5, bytes(0, 4)},
        {"1000-", 206, 1000, size - 1000, bytes(1000, size - 1)},
        {"-3", 206, size - 3, 3, bytes(size - 3, size - 1)},
        {std::to_string(size - 2) + "-" + std::to_string(size + 50), 206, size - 2, 2,
         bytes(size - 2, size - 1)},
        {std::to_string(size) + "-", 416, 0, 0, "bytes */" + std::to_string(size)},
        {"0-1,5-6", 200, 0, size, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto headers = dir.Path() / "headers.txt";
        auto body = dir.Path() / "body.bin";
        std::string command = "curl -sS --max-time 10 -o '" + body.string() + "' -D '" + headers.string() +
                              "' " + (c.range.empty() ? "" : "-r '" + c.range + "' ") + serve.Url() +
                              "/data.bin";
        // curl is not given --fail, so it exits with 0 for the 416 case too; a non-zero exit means
        // that the transfer itself broke.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string head = ReadFile(headers);
        EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << head;
        // On a 416 there is no file content to compare.
        if (c.status != 416) {
            EXPECT_TRUE(ReadFile(body) == content.substr(c.first, c.length));
        }
        if (!c.contentRange.empty()) {
            EXPECT_NE(head.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << head;
        }
    }
    // With -I curl sends HEAD, whose answer must still state the full length and offer ranges.
    ASSERT_EQ(std::system(("curl -sS -I -o /dev/null -D '" + (dir.Path() / "headers.txt").string() + "' " +
                           serve.Url() + "/data.bin")
                              .c_str()),
              0);
    std::string head = ReadFile(dir.Path() / "headers.txt");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Accept-Ranges: bytes\r\n"), std::string::npos) << head;
}

// Load --------------------------------------------------------------------------------------------

// Every connection is a descriptor in the test too.
void RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // An unprivileged process may raise its soft limit only up to the hard one, so the wish is
    // capped there; a limit that is already high enough stays as it is.
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

TEST_F(QuenmarkServeTest, TwoThousandIdleConnectionsDoNotStopTheOthers) {
    // The fixture started the server before this line, so the new limit applies to the test
    // process alone. The 2000 sockets below need it where the default is lower, often 1024.
    RaiseDescriptorLimit(4096);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<RawConnection>(serve.Port()));
        // Odd connections send a request line and stop; even ones send nothing, so the server
        // holds both kinds of idle peer.
        if (i % 2)
            idle.back()->Send("GET /Packages/version.txt HTTP/1.1\r\n"); // a head begun, not finished
    }
    for (int i = 0; i < 20; ++i) {
        std::string body;
        ASSERT_EQ(Get(serve.Url() + "/Packages/version.txt", &body), 200);
        EXPECT_EQ(body, "v1");
    }
    EXPECT_LE(serve.Status("Threads"), 8) << "no thread per connection";
    // The idle ones were kept all along and are served once they ask.
    for (size_t i : {size_t(0), size_t(1), idle.size() - 1}) {
        // Index 0 has sent nothing and needs a whole request. Indexes 1 and 1999 are odd, so the
        // remaining header and the empty line complete the request they began.
        idle[i]->Send(i % 2 ? "Host: x\r\n\r\n" : "GET /Packages/version.txt HTTP/1.1\r\nHost: x\r\n\r\n");
        // The connection stays open after the answer, so the wait ends at the body text; waiting
        // for a close could use up the five seconds.
        std::string answer = idle[i]->Receive(std::chrono::seconds(5), "\r\n\r\nv1");
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    }
}

// Peers that read nothing of a large answer, or send their head a byte at a time, hold no thread.
TEST_F(QuenmarkServeTest, SlowClientsDoNotStallTheOthers) {
    // 32 MiB is meant to exceed what the socket buffers take in, so the answer to a peer that
    // never reads cannot complete.
    WriteFile(root / "large.bin", std::string(32 * 1024 * 1024, 'L'));
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(serve.Port()));
        // Odd peers ask for the large file and never read it. Even ones start with "G" and get one
        // "E" per round below, a method name that goes on growing and never ends.
        slow.back()->Send(i % 2 ? "GET /large.bin HTTP/1.1\r\nHost: x\r\n\r\n" : "G");
    }
    for (int i = 0; i < 20; ++i) {
        for (size_t s = 0; s < slow.size(); s += 2)
            slow[s]->Send("E");
        std::string body;
        // Two seconds replace the default ten, so an answer held up by the slow peers fails the
        // test.
        ASSERT_EQ(Get(serve.Url() + "/Packages/version.txt", &body,
                      [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2L); }),
                  200);
    }
}

// The head time-out, shortened here, drops a peer that sends nothing and one that sends its head a
// byte at a time alike, while a peer that sends its head at once is answered.
TEST(ContentServerTest, DropsConnectionsThatSendTheirHeadTooSlowly) {
    TempDir dir;
    WriteFile(dir.Path() / "a.txt", "a");
    serve::ContentServer server(
        {.root = dir.Path(), .uploads = std::nullopt, .headTimeout = std::chrono::milliseconds(300)});
    // Port 0 lets the system pick a free port, which Port() then tells.
    server.Start(0);
    RawConnection silent(server.Port());
    RawConnection trickling(server.Port());
    auto started = std::chrono::steady_clock::now();
    std::string request = "GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    // The request is 32 bytes long, and at 50 ms a byte it needs about 1.6 s, far more than the
    // 300 ms allowed. A timer restarted by each byte would never run out, so the drop shows that
    // the limit covers the head as a whole.
    for (char byte : request) {
        if (!trickling.Send(std::string_view(&byte, 1)))
            break;
        // Serves as the pause between bytes and notices at the same time whether the server has
        // hung up.
        trickling.Receive(std::chrono::milliseconds(50));
        if (trickling.Closed())
            break;
    }
    EXPECT_TRUE(trickling.Closed());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    silent.Receive(std::chrono::seconds(2));
    EXPECT_TRUE(silent.Closed());

    // A new connection sends the same request in one piece, which shows that the pace and not the
    // content got the other one dropped.
    RawConnection prompt(server.Port());
    prompt.Send(request);
    EXPECT_EQ(prompt.Receive(std::chrono::seconds(2), "\r\n\r\na").rfind("HTTP/1.1 200 ", 0), 0u);
}

// A gigabyte goes to disk in pieces: the server's peak memory stays far below the upload's size.
TEST_F(QuenmarkServeTest, AGigabyteUploadIsStreamedToItsFile) {
    // 2^30 bytes in blocks of 65536 make 16384 blocks. Both constants are static so that the local
    // struct and the lambda without captures can use them.
    static constexpr uint64_t Size = 1ull << 30;
    static constexpr size_t Block = 64 * 1024;
    // Each block is the same random bytes with its own number in front, so a lost, repeated or
    // moved block shows.
    struct Source {
        std::string block = RandomBytes(Block, 3);
        uint64_t offset = 0;
        // Writes the bytes that belong at any offset, so the sender and the later check need not
        // cut the stream alike. For at = 65530 and count = 10 the first pass copies the last 6
        // bytes of block 0, and the second copies 4 bytes from the start of block 1.
        void Fill(char* into, uint64_t at, size_t count) {
            for (size_t done = 0; done < count;) {
                uint64_t position = at + done;
                uint64_t index = position / Block;
                std::string_view piece(block);
                size_t inBlock = static_cast<size_t>(position % Block);
                size_t n = std::min(count - done, Block - inBlock);
                std::memcpy(into + done, piece.data() + inBlock, n);
                // The block number takes the first eight bytes, lowest byte first. A piece may
                // begin or end inside them, so only those within it are written: one starting at
                // position 3 gets bytes 3 to 7 at its front.
                for (size_t k = 0; k < sizeof index; ++k)
                    if (inBlock <= k && k < inBlock + n)
                        into[done + k - inBlock] = static_cast<char>(index >> (8 * k));
                done += n;
            }
        }
    } source;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's own memory is no part of the server's; under one only the growth counts.
    long baseline = serve.Status("VmHWM");
#else
    // Without a sanitizer the server's whole peak counts against the limit, not just its growth.
    long baseline = 0;
#endif
    curl_mime* mime = nullptr;
    auto started = std::chrono::steady_clock::now();
    long status = Get(UploadUrl(), nullptr, [&](CURL* curl) {
        mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, ServerSettingsPanel::UploadFieldName);
        curl_mime_filename(part, SharedConstants::PreviousLogFileName);
        curl_mime_data_cb(
            part, static_cast<curl_off_t>(Size),
            +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
                auto* from = static_cast<Source*>(data);
                // Capped at what is left of the gigabyte; once the offset reaches the size this
                // gives 0, which tells curl that the data has ended.
                size_t n = static_cast<size_t>(std::min<uint64_t>(size * count, Size - from->offset));
                from->Fill(buffer, from->offset, n);
                from->offset += n;
                return n;
            },
            nullptr, nullptr, &source);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    });
    curl_mime_free(mime);
    ASSERT_EQ(status, 200);
    std::printf("upload of %llu bytes: %.2f s, server peak memory %ld kB\n",
                static_cast<unsigned long long>(Size),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                serve.Status("VmHWM"));
    // The limit is 64 MiB, a sixteenth of the upload, so a server that gathered the body in memory
    // would go far over it. VmHWM is the peak, so memory already given back counts as well.
    EXPECT_LT(serve.Status("VmHWM") - baseline, 64 * 1024) << "kB";

    auto stored = Uploads();
    ASSERT_EQ(stored.size(), 1u);
    // An exact size is required first, which lets the loop below read full blocks without checking
    // each read.
    ASSERT_EQ(std::filesystem::file_size(stored[0]), Size);
    std::ifstream in(stored[0], std::ios::binary);
    std::string expected(Block, '\0');
    std::string actual(Block, '\0');
    for (uint64_t at = 0; at < Size; at += Block) {
        // Recomputed from the offset alone, so it does not matter how far the sender moved the
        // source.
        source.Fill(expected.data(), at, Block);
        in.read(actual.data(), Block);
        ASSERT_TRUE(actual == expected) << "block " << at / Block;
    }
}

// WebSocket ---------------------------------------------------------------------------------------

class QuenmarkServeEchoTest : public EngineFixture {};

TEST_F(QuenmarkServeEchoTest, EchoesWebSocketMessagesOnTheEchoPath) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "root");
    ServeProcess serve({"--root", (dir.Path() / "root").string()});
    std::string base = "ws" + serve.Url().substr(4);

    websocket::WebSocket socket(base + "/echo");
    std::vector<std::string> received;
    std::optional<websocket::CloseEventArgs> closed;
    // Messages go out from the open handler, when the handshake is done. The text is five ASCII
    // characters and a euro sign of three UTF-8 bytes, hence "text 8" below; a count of characters
    // would give 6.
    socket.OnOpen.Add([](websocket::WebSocket& sender, const websocket::OpenEventArgs&) {
        sender.SendAsync("text \xE2\x82\xAC");
        sender.SendAsync(std::vector<uint8_t>{1, 2, 3});
    });
    socket.OnMessage.Add([&](websocket::WebSocket&, const websocket::MessageEventArgs& message) {
        received.push_back((message.IsBinary() ? "binary " : "text ") +
                           std::to_string(message.RawData().size()));
    });
    socket.OnClose.Add(
        [&](websocket::WebSocket&, const websocket::CloseEventArgs& close) { closed = close; });
    socket.ConnectAsync();
    ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));
    // The list also fixes the order: the echoes must come back as they were sent, each with its
    // own type.
    EXPECT_EQ(received, (std::vector<std::string>{"text 8", "binary 3"}));
    socket.CloseAsync();
    ASSERT_TRUE(RunUntil([&] { return closed.has_value(); }));
    // 1000 is the protocol's code for a normal closure.
    EXPECT_EQ(closed->code, 1000);

    // The same server on another path must refuse the upgrade, and the client reports the HTTP
    // status in its error text.
    websocket::WebSocket elsewhere(base + "/chat");
    std::string error;
    elsewhere.OnError.Add(
        [&](websocket::WebSocket&, const websocket::ErrorEventArgs& args) { error = args.message; });
    elsewhere.ConnectAsync();
    ASSERT_TRUE(RunUntil([&] { return !error.empty(); }));
    EXPECT_NE(error.find("\"404 Not Found\""), std::string::npos) << error;
    EXPECT_EQ(serve.Terminate(), 0);
}

TEST_F(QuenmarkServeTest, RefusesUpgradesThatAreNotTheProtocols) {
    // Both requests are proper upgrades apart from one header: an unsupported version gets 426,
    // and a supported version without a key gets 400.
    struct Case {
        const char* what;
        std::string headers;
        std::string answer;
    } cases[] = {
        {"version 8", "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
         "HTTP/1.1 426 Upgrade Required\r\n"},
        {"no key", "Sec-WebSocket-Version: 13\r\n", "HTTP/1.1 400 "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(serve.Port());
        connection.Send("GET /echo HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                        c.headers + "\r\n");
        // Reading stops at the end of the head, so the test does not depend on whether the server
        // closes the connection afterwards.
        std::string answer = connection.Receive(std::chrono::seconds(5), "\r\n\r\n");
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
    }
}
