/*
 * Checks a logger that writes the engine's messages as dated entries to a current log and keeps
 * the log of the run before beside it. A run is Init, some messages and Shutdown; several can
 * follow each other in one test, with the files in the data folder as the state carried between
 * them. Init moves the old log aside, while the file for the new run appears with its first
 * message. Most tests read the files back through one splitter that also checks the format. Others
 * put a folder, an undeletable file, a size limit or many threads in the logger's way.
 */
#include "ShareLib/FileLogger.h"
#include "ShareLib/SharedConstants.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineFixture.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using engine::Log;
using engine::LogLevel;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// Sets or clears the file's immutable flag, which stops even root from deleting it. False when the
// file system or our rights do not allow it.
bool SetImmutable(const std::filesystem::path& file, bool immutable) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags are read first and written back with this one bit changed, so the file's other
        // flags survive.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Group 1 is the date and time without brackets. The match also takes the space after them, so
// cutting off its whole length leaves an entry that begins with its level.
const std::regex EntryStart(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] )");

class FileLoggerTest : public testing_support::EngineFixture {
protected:
    void TearDown() override {
        // Stops the logger before the base class cleans up. After a test that uses Run this is a
        // further Shutdown, so repeated calls have to be harmless.
        FileLogger::Shutdown();
        EngineFixture::TearDown();
    }

    std::filesystem::path CurrentLog() const { return dataDir / "launcher.log"; }
    std::filesystem::path PreviousLog() const { return dataDir / "launcher-previous.log"; }

    // One run of the game: the start hook's Init, a few messages, and the end of the process.
    void Run(const std::vector<std::string>& messages) {
        // Shutdown is what separates the runs: an Init without one before it counts as a second
        // call and rotates nothing.
        FileLogger::Init();
        for (auto& message : messages)
            Log::Info(message);
        FileLogger::Shutdown();
    }

    // The log's entries with the leading date and time taken off (checked for its shape).
    static std::vector<std::string> Entries(const std::string& text) {
        // Cuts at the separator line and keeps line breaks inside an entry, so a stack trace stays
        // part of it. A message that contained the separator itself would come out as two entries.
        std::vector<std::string> entries;
        const std::string end = "\r\n--------\r\n";
        size_t start = 0;
        while (start < text.size()) {
            size_t stop = text.find(end, start);
            if (stop == std::string::npos) {
                ADD_FAILURE() << "log ends inside an entry: " << text.substr(start);
                // Without a separator there is no next start to go on from, so the loop ends with
                // the failure noted.
                break;
            }
            std::string entry = text.substr(start, stop - start);
            std::smatch match;
            if (std::regex_search(entry, match, EntryStart))
                entries.push_back(entry.substr(match.length(0)));
            else
                ADD_FAILURE() << "entry without date and time: " << entry;
            start = stop + end.size();
        }
        return entries;
    }
};

} // namespace

TEST_F(FileLoggerTest, WritesOneEntryPerMessageInTheLogFormat) {
    struct Case {
        LogLevel level;
        std::string message;
        std::string stackTrace;
        std::string expected; // after the date and time
    };
    // Line breaks within a message or stack trace are kept as they came; just the ones the logger
    // adds are \r\n. An empty stack trace adds no line, and an empty message leaves "[Log] " with
    // its space.
    const Case cases[] = {
        {LogLevel::Info, "plain", "", "[Log] plain\r\n--------\r\n"},
        {LogLevel::Warning, "careful", "", "[Warning] careful\r\n--------\r\n"},
        {LogLevel::Error, "broke", "at Update()\nat Frame()",
         "[Error] broke\r\nat Update()\nat Frame()\r\n--------\r\n"},
        {LogLevel::Assert, "assumed", "", "[Assert] assumed\r\n--------\r\n"},
        {LogLevel::Exception, "thrown", "at Start()", "[Exception] thrown\r\nat Start()\r\n--------\r\n"},
        {LogLevel::Info, "line one\nline two\r\nline three", "",
         "[Log] line one\nline two\r\nline three\r\n--------\r\n"},
        {LogLevel::Info, "", "", "[Log] \r\n--------\r\n"},
        {LogLevel::Info, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E", "",
         "[Log] h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E\r\n--------\r\n"},
    };
    FileLogger::Init();
    std::string expectedTail;
    for (auto& c : cases) {
        Log::Write(c.level, c.message, c.stackTrace);
        // Reading after each message, with no Shutdown in between, also proves that an entry is in
        // the file as soon as Write returns.
        std::string text = ReadFile(CurrentLog());
        // expectedTail holds the file as it was before this message; its length is where the new
        // entry starts.
        std::string entry = text.substr(expectedTail.size());
        std::smatch match;
        ASSERT_TRUE(std::regex_search(entry, match, EntryStart)) << entry;
        EXPECT_EQ(entry.substr(match.length(0)), c.expected) << "message: " << c.message;
        expectedTail = text;
    }
}

TEST_F(FileLoggerTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // A sequence that breaks off gets one replacement for its valid beginning: \xE2\x82 gives one.
    // Bytes that cannot begin or continue a character get one each, so the surrogate \xED\xA0\x80
    // gives three. In \xE2\x28\xA1 the middle byte is "(" and survives between two replacements.
    // The literal "a\xFF" "b" is split because the b would otherwise be read as part of the hex
    // escape.
    struct Case {
        std::string input;
        std::string expected;
    } const cases[] = {
        {"a\xFF" "b", "a" + r + "b"},
        {"encoded surrogate \xED\xA0\x80!", "encoded surrogate " + r + r + r + "!"},
        {"cut at the end \xE2\x82", "cut at the end " + r},
        {"overlong \xC0\xAF", "overlong " + r + r},
        {"stray \x80\x80 bytes", "stray " + r + r + " bytes"},
        {"beyond U+10FFFF \xF4\x90\x80\x80", "beyond U+10FFFF " + r + r + r + r},
        {"good \xE2\x82\xAC then bad \xE2\x28\xA1", "good \xE2\x82\xAC then bad " + r + "(" + r},
    };
    FileLogger::Init();
    // The same text goes in as message and as stack trace, so both are checked for the
    // replacement.
    for (auto& c : cases)
        Log::Exception(c.input, c.input);
    auto entries = Entries(ReadFile(CurrentLog()));
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i], "[Exception] " + cases[i].expected + "\r\n" + cases[i].expected);
}

TEST_F(FileLoggerTest, DateAndTimeAreLocal) {
    // Copied, because setenv may invalidate the pointer getenv returned. hadTz tells an unset
    // variable from an empty one when it is put back.
    std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    bool hadTz = std::getenv("TZ") != nullptr;
    setenv("TZ", "QMT-9", 1); // nine hours east of UTC, no time-zone data needed
    tzset();
    FileLogger::Init();
    std::time_t before = std::time(nullptr);
    Log::Info("when");
    std::time_t after = std::time(nullptr);
    // Restored before the first assertion, so a failure cannot leave the changed time zone to
    // later tests.
    if (hadTz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    std::string text = ReadFile(CurrentLog());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, EntryStart)) << text;
    auto expect = [](std::time_t moment) {
        // Nine hours added to the UTC time give the expected local time without relying on the
        // time zone under test.
        moment += 9 * 3600;
        std::tm utc{};
        gmtime_r(&moment, &utc);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
        return std::string(buffer);
    };
    // The first 19 characters end with the seconds; the milliseconds are dropped. The second may
    // change during the call, so the times before and after are both accepted.
    std::string stamp = match[1].str().substr(0, 19);
    EXPECT_TRUE(stamp == expect(before) || stamp == expect(after)) << stamp << " vs " << expect(before);
}

TEST_F(FileLoggerTest, RotatesTheLogsAcrossThreeRuns) {
    Log::Info("before the log is set up");
    EXPECT_FALSE(std::filesystem::exists(CurrentLog()));

    // A run without messages: no log is created, so the next run finds nothing to move aside.
    FileLogger::Init();
    EXPECT_FALSE(std::filesystem::exists(CurrentLog())) << "the first message creates the log";
    FileLogger::Shutdown();

    Run({"run 1"});
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), std::vector<std::string>{"[Log] run 1"});
    EXPECT_FALSE(std::filesystem::exists(PreviousLog()));

    Run({"run 2", "run 2 again"});
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), (std::vector<std::string>{"[Log] run 2", "[Log] run 2 again"}));
    EXPECT_EQ(Entries(ReadFile(PreviousLog())), std::vector<std::string>{"[Log] run 1"});

    // The log of run 2 takes the previous log's place, and the text of run 1 is gone.
    Run({"run 3"});
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), std::vector<std::string>{"[Log] run 3"});
    EXPECT_EQ(Entries(ReadFile(PreviousLog())), (std::vector<std::string>{"[Log] run 2", "[Log] run 2 again"}));
}

// The first empty run moves run 1 aside and creates no log. The second has none to move but still
// removes the previous log, so that file never holds anything older than the run just before.
TEST_F(FileLoggerTest, ARunThatLoggedNothingLeavesNoPreviousLog) {
    Run({"run 1"});
    Run({});
    EXPECT_FALSE(std::filesystem::exists(CurrentLog()));
    EXPECT_TRUE(std::filesystem::exists(PreviousLog()));
    Run({});
    EXPECT_FALSE(std::filesystem::exists(CurrentLog()));
    EXPECT_FALSE(std::filesystem::exists(PreviousLog()));
}

TEST_F(FileLoggerTest, APreviousLogThatCannotBeReplacedLeavesTheCurrentLogToAppendTo) {
    Run({"run 1"});
    // A folder in the previous log's place can be neither deleted as a file nor renamed over.
    std::filesystem::create_directory(PreviousLog());
    // With a file in it the folder is not empty, so a plain remove fails on it too.
    WriteFile(PreviousLog() / "keep", "x");

    Run({"run 2"});
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), (std::vector<std::string>{"[Log] run 1", "[Log] run 2"}));
    EXPECT_TRUE(std::filesystem::is_directory(PreviousLog()));
}

// Before run 3 the previous log holds run 1 and the current one run 2. When the old file resists,
// neither changes place and run 3 is added behind run 2.
TEST_F(FileLoggerTest, APreviousLogThatCannotBeDeletedLeavesTheCurrentLogToAppendTo) {
    Run({"run 1"});
    Run({"run 2"});
    if (!SetImmutable(PreviousLog(), true))
        GTEST_SKIP() << "the file system does not let us make a file undeletable";
    Run({"run 3"});
    // Cleared before the checks, so the fixture can delete its folder whatever they find.
    SetImmutable(PreviousLog(), false);
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), (std::vector<std::string>{"[Log] run 2", "[Log] run 3"}));
    EXPECT_EQ(Entries(ReadFile(PreviousLog())), std::vector<std::string>{"[Log] run 1"});
}

TEST_F(FileLoggerTest, MessagesAreLostWhileTheLogCannotBeOpenedAndWrittenOnceItCan) {
    FileLogger::Init();
    // A folder under the log's name makes opening it as a file fail.
    std::filesystem::create_directory(CurrentLog());
    Log::Info("lost");
    Log::Error("lost too");
    EXPECT_EQ(log.Count("lost"), 2u) << "the game's own logging goes on";
    EXPECT_TRUE(std::filesystem::is_directory(CurrentLog()));

    // Works because the folder is empty. The next message tries to open the file again; the lost
    // ones are not written later.
    std::filesystem::remove(CurrentLog());
    Log::Info("kept");
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), std::vector<std::string>{"[Log] kept"});
}

TEST_F(FileLoggerTest, AnEntryTheDiskCannotTakeWholeIsTakenBackOut) {
    // A file size limit stands in for a full disk; it holds for the whole process, so a child runs it.
    std::string result = testing_support::ChildProcess::Run([&] {
        FileLogger::Init();
        Log::Info("first");
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit tight = limit;
        // Leaves room for 40 more bytes, while the next entry has more than 200, so at best a part
        // of it can be written.
        tight.rlim_cur = std::filesystem::file_size(CurrentLog()) + 40;
        // By default this signal ends the process; ignored, the write fails with an error that the
        // logger can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, so the process may raise it again afterwards.
        setrlimit(RLIMIT_FSIZE, &tight);
        Log::Info("torn " + std::string(200, 'x'));
        setrlimit(RLIMIT_FSIZE, &limit);
        Log::Info("after");
        return ReadFile(CurrentLog());
    });
    // Bytes left over from the torn entry would either end up in front of "after" or make Entries
    // report a failure.
    EXPECT_EQ(Entries(result), (std::vector<std::string>{"[Log] first", "[Log] after"})) << result;
}

TEST_F(FileLoggerTest, ASecondInitChangesNothing) {
    // Not in the entry format, so it is compared as raw text: the first Init moves it aside
    // unchanged.
    WriteFile(CurrentLog(), "last run\r\n");
    FileLogger::Init();
    EXPECT_FALSE(Log::DeveloperConsoleEnabled());
    EXPECT_FALSE(Log::DeveloperConsoleVisible());
    Log::Info("first");
    // Differs from the state after the first Init, so a second Init that set the console again
    // would show.
    Log::SetDeveloperConsoleEnabled(true);

    FileLogger::Init();
    Log::Info("second");
    EXPECT_TRUE(Log::DeveloperConsoleEnabled()) << "the second call does not touch the console";
    EXPECT_EQ(Entries(ReadFile(CurrentLog())), (std::vector<std::string>{"[Log] first", "[Log] second"}));
    // A second rotation would have put "first" here.
    EXPECT_EQ(ReadFile(PreviousLog()), "last run\r\n");
}

TEST_F(FileLoggerTest, EntriesFromManyThreadsLandWholeAndInEachThreadsOrder) {
    constexpr int Threads = 8;
    constexpr int PerThread = 10000;
    FileLogger::Init();
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < PerThread; ++i)
                Log::Info("thread " + std::to_string(t) + " message " + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();

    auto entries = Entries(ReadFile(CurrentLog()));
    ASSERT_EQ(entries.size(), size_t(Threads * PerThread));
    // next[t] is the message number expected from thread t. Entries of different threads may mix
    // freely, but each thread's numbers must rise by one from 0.
    std::vector<int> next(Threads, 0);
    // Matches the whole entry, so text from two threads run together fails. The thread number is a
    // single digit, which limits Threads to 10.
    const std::regex shape(R"(^\[Log\] thread (\d) message (\d+)$)");
    for (auto& entry : entries) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(entry, match, shape)) << entry;
        int thread = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[thread]) << "thread " << thread;
        ++next[thread];
    }
}
