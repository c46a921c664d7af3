// Pressing enter: the play code is downloaded, verified, loaded and entered, and every way that
// can fail ends with the screen usable again (or, once entered, left to the play code).

#include "tests/Launcher/HandOverFixture.h"

#include "engine/ui/Button.h"
#include "engine/ui/ProgressBar.h"
#include "runtime/Assembly.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

namespace fs = std::filesystem;
using engine::LogLevel;
using Line = std::pair<LogLevel, std::string>;

namespace {

// Images and Symbols are paired by index and stand in load order; the loops below rely on both.
const std::vector<std::string> Images = {"QuenmarkModel.so", "QuenmarkPacket.so", "HotUpdate.so"};
const std::vector<std::string> Symbols = {"QuenmarkModel.debug", "QuenmarkPacket.debug", "HotUpdate.debug"};
// The two setups report before the entry does, and the lists are compared in order, so these lines
// must stay in this order.
const std::vector<std::string> SampleSetupAndEntry = {"Quenmark model: 4 kinds of things ready",
                                                      "Quenmark packets: 4 message kinds ready",
                                                      "Quenmark play code is running"};

// The count must not exceed the size of the list, as the iterator would then run past its end.
std::vector<std::string> First(const std::vector<std::string>& files, size_t count) {
    return {files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string DownloadFailure(const std::string& name) {
    return GameLauncher::CodeDownloadFailureStatusPrefix + name;
}

// Adds helpers that compare the whole log and look at the loaded assemblies themselves. The
// parameterised suites below derive from it to share them.
class HandOverTest : public HandOverFixture {
protected:
    // Reads the launcher's current base URL, so it can be used only after StartScreen has set the
    // launcher. The URL carries no trailing slash, unlike CodePath, which is why one is added
    // here.
    std::string Url(const std::string& file) const { return launcher->codeBaseUrl + "/" + file; }
    // Pairing level and text lets one comparison check order, severity and that no extra line was
    // logged.
    std::vector<Line> Lines() const {
        std::vector<Line> lines;
        for (auto& line : log.Lines())
            lines.emplace_back(line.level, line.message);
        return lines;
    }
    // Skips as many assemblies as were there when the screen started. This relies on the runtime
    // listing newly loaded ones at the end.
    std::vector<std::shared_ptr<runtime::Assembly>> LoadedSince() const {
        auto all = runtime::Assembly::LoadedAssemblies();
        return {all.begin() + static_cast<std::ptrdiff_t>(assembliesBefore), all.end()};
    }
    // After a failure the update button is enabled as well, although it is disabled when the
    // screen starts, so this is not simply the state before the press.
    void ExpectBackToTheScreen() const { ExpectButtons(true, true, true); }
    void ExpectEntered() const { ExpectButtons(false, false, false); }
};

} // namespace

TEST_F(HandOverTest, EveryAssemblyLoadsWithItsSymbolsInOrderAndThePlayCodeIsEntered) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    launcher->progressBar->SetValue(100);
    Enter();

    std::vector<Line> expected;
    for (size_t i = 0; i < Images.size(); ++i) {
        expected.push_back({LogLevel::Info, "Requesting " + Url(Images[i])});
        expected.push_back({LogLevel::Info, "Requesting " + Url(Images[i] + ".sig")});
        expected.push_back({LogLevel::Info, "Requesting " + Url(Symbols[i])});
        expected.push_back({LogLevel::Info, "Requesting " + Url(Symbols[i] + ".sig")});
        expected.push_back({LogLevel::Info, "Loaded " + Images[i] + " with symbols."});
    }
    for (auto& line : SampleSetupAndEntry)
        expected.push_back({LogLevel::Info, line});
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(RequestedFiles(), AllFiles);
    EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
    for (auto& assembly : LoadedSince())
        EXPECT_TRUE(assembly->HasSymbols()) << assembly->GetName();
    for (auto& request : server->Requests())
        EXPECT_EQ(request.method, "GET");

    ExpectEntered();
    EXPECT_EQ(Status(), "Quenmark play code is running") << "the entry writes it on the screen";
    EXPECT_TRUE(launcher->quitButton->EnabledSelf());
    EXPECT_EQ(launcher->progressBar->Value(), 100) << "the hand-over leaves the progress bar alone";

    StepFrames(5);
    EXPECT_EQ(server->RequestCount(), AllFiles.size()) << "once entered, the launcher does nothing more";
    ExpectEntered();
}

TEST_F(HandOverTest, WithoutSymbolFilesEachAssemblyReportsAndLoadsWithoutThem) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    fs::path code = ServeSample();
    for (auto& file : Symbols)
        fs::remove(code / file);
    StartScreen();
    Enter();

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 5 * Images.size() + SampleSetupAndEntry.size());
    for (size_t i = 0; i < Images.size(); ++i) {
        SCOPED_TRACE(Images[i]);
        auto at = lines.begin() + static_cast<std::ptrdiff_t>(5 * i);
        EXPECT_EQ(at[0], Line(LogLevel::Info, "Requesting " + Url(Images[i])));
        EXPECT_EQ(at[1], Line(LogLevel::Info, "Requesting " + Url(Images[i] + ".sig")));
        EXPECT_EQ(at[2], Line(LogLevel::Info, "Requesting " + Url(Symbols[i])));
        EXPECT_EQ(at[3].first, LogLevel::Error);
        EXPECT_EQ(at[3].second.rfind(GameLauncher::CodeRequestFailedLogPrefix, 0), 0u) << at[3].second;
        EXPECT_NE(at[3].second.find("404"), std::string::npos) << "names the cause: " << at[3].second;
        EXPECT_EQ(at[4], Line(LogLevel::Warning, "Loaded " + Images[i] + " without symbols; " + Symbols[i] +
                                                     " was not available."));
    }
    for (size_t i = 0; i < SampleSetupAndEntry.size(); ++i)
        EXPECT_EQ(lines[5 * Images.size() + i], Line(LogLevel::Info, SampleSetupAndEntry[i]));
    EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
    for (auto& assembly : LoadedSince())
        EXPECT_FALSE(assembly->HasSymbols()) << assembly->GetName();
    ExpectEntered();
}

// A symbol file that cannot be trusted or used is taken as a missing one: its assembly loads
// without it and the run goes on to the entry.
struct SymbolFault {
    std::string name;
    std::function<void(const fs::path& code)> serve; // changes HotUpdate.debug in the served folder
    bool signatureRequested;
    size_t errors = 1; // the lines that say why it is not used
};
void PrintTo(const SymbolFault& fault, std::ostream* out) {
    *out << fault.name;
}

class HandOverSymbolTest : public HandOverTest, public testing::WithParamInterface<SymbolFault> {};

TEST_P(HandOverSymbolTest, IsTakenAsMissingAndTheRunGoesOn) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    fs::path code = ServeSample();
    GetParam().serve(code);
    StartScreen();
    Enter();

    auto requested = First(AllFiles, 11);
    if (GetParam().signatureRequested)
        requested.push_back("HotUpdate.debug.sig");
    EXPECT_EQ(RequestedFiles(), requested);
    EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
    auto loaded = LoadedSince();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_TRUE(loaded[0]->HasSymbols());
    EXPECT_TRUE(loaded[1]->HasSymbols());
    EXPECT_FALSE(loaded[2]->HasSymbols());
    auto reports = Reports();
    size_t errors = GetParam().errors;
    ASSERT_EQ(reports.size(), errors + SampleSetupAndEntry.size()) << testing::PrintToString(reports);
    EXPECT_EQ(log.MessagesAt(LogLevel::Error).size(), errors) << "says why the symbol file is not used";
    EXPECT_EQ(
        log.MessagesAt(LogLevel::Warning),
        std::vector<std::string>{"Loaded HotUpdate.so without symbols; HotUpdate.debug was not available."});
    EXPECT_EQ(std::vector<std::string>(reports.begin() + static_cast<std::ptrdiff_t>(errors), reports.end()),
              SampleSetupAndEntry)
        << "setup and entry ran";
    ExpectEntered();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HandOverSymbolTest,
    testing::Values(
        SymbolFault{"HtmlErrorPage",
                    [](const fs::path& code) {
                        testing_support::WriteFile(code / "HotUpdate.debug",
                                                   "<html><body><h1>502 Bad Gateway</h1></body></html>\n");
                        HandOverFixture::SignWithDevelopmentKey(code / "HotUpdate.debug");
                    },
                    true},
        SymbolFault{"EmptyBody",
                    [](const fs::path& code) {
                        testing_support::WriteFile(code / "HotUpdate.debug", "");
                        HandOverFixture::SignWithDevelopmentKey(code / "HotUpdate.debug");
                    },
                    true},
        SymbolFault{"SignedForAnotherName",
                    [](const fs::path& code) {
                        fs::copy_file(code / "QuenmarkModel.debug", code / "HotUpdate.debug",
                                      fs::copy_options::overwrite_existing);
                        fs::copy_file(code / "QuenmarkModel.debug.sig", code / "HotUpdate.debug.sig",
                                      fs::copy_options::overwrite_existing);
                    },
                    true},
        SymbolFault{"SignatureMissing",
                    [](const fs::path& code) { fs::remove(code / "HotUpdate.debug.sig"); }, true, 2},
        SymbolFault{"Missing", [](const fs::path& code) { fs::remove(code / "HotUpdate.debug"); }, false}),
    [](const testing::TestParamInfo<SymbolFault>& info) { return info.param.name; });

TEST_F(HandOverTest, TheSecondImageFailingKeepsTheFirstAndAFurtherPressStartsOver) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    server->SetBehaviour(CodePath + std::string("QuenmarkPacket.so"), {.status = 404});
    Enter();

    EXPECT_EQ(RequestedFiles(), First(AllFiles, 5)) << "nothing after the failed image is requested";
    EXPECT_EQ(LoadedAssemblies(), std::vector<std::string>{"QuenmarkModel"});
    EXPECT_EQ(Status(), DownloadFailure("QuenmarkPacket.so"));
    EXPECT_EQ(log.MessagesAt(LogLevel::Error).size(), 1u);
    ExpectBackToTheScreen();

    server->ClearBehaviours();
    log.Clear();
    Enter();
    std::vector<std::string> twice = First(AllFiles, 5);
    twice.insert(twice.end(), AllFiles.begin(), AllFiles.end());
    EXPECT_EQ(RequestedFiles(), twice) << "every file is downloaded again";
    EXPECT_EQ(LoadedAssemblies(),
              (std::vector<std::string>{"QuenmarkModel", "QuenmarkModel", "QuenmarkPacket", "HotUpdate"}))
        << "the first assembly is loaded again, beside the one the failed run left";
    EXPECT_EQ(Reports(), SampleSetupAndEntry);
    ExpectEntered();
}

// An image that passes its verification but is no assembly: the error handler reports the loader's
// reason and nothing after it is requested.
TEST_F(HandOverTest, AnImageTheRuntimeCannotLoadEndsTheRunWithItsReason) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    fs::path code = ServeSample();
    testing_support::WriteFile(code / "QuenmarkModel.so", "not a shared object\n");
    SignWithDevelopmentKey(code / "QuenmarkModel.so");
    StartScreen();
    Enter();

    EXPECT_EQ(RequestedFiles(), First(AllFiles, 4))
        << "its symbol file is fetched before the load, nothing later";
    EXPECT_TRUE(LoadedAssemblies().empty());
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_EQ(errors[0].rfind(GameLauncher::EnterErrorLogPrefix, 0), 0u) << errors[0];
    std::string reason = errors[0].substr(std::string(GameLauncher::EnterErrorLogPrefix).size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Status(), GameLauncher::EnterErrorStatusPrefix + reason);
    EXPECT_FALSE(log.Contains("Loaded "));
    ExpectBackToTheScreen();
}

// Setups wait until all three assemblies are loaded: two load fine here, yet the model's setup
// line must not appear when the third one fails.
TEST_F(HandOverTest, AMainAssemblyTheRuntimeCannotLoadRunsNoSetupAndNoEntry) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeCase("NotAnAssembly");
    StartScreen();
    Enter();

    EXPECT_EQ(LoadedAssemblies(), (std::vector<std::string>{"QuenmarkModel", "QuenmarkPacket"}));
    auto errors = log.MessagesAt(LogLevel::Error);
    // The symbol request comes before the load, so its failure is errors[0] and the loader's
    // reason is errors[1].
    ASSERT_EQ(errors.size(), 2u) << "the missing symbol file, then the load";
    ASSERT_EQ(errors[1].rfind(GameLauncher::EnterErrorLogPrefix, 0), 0u) << errors[1];
    std::string reason = errors[1].substr(std::string(GameLauncher::EnterErrorLogPrefix).size());
    EXPECT_EQ(Status(), GameLauncher::EnterErrorStatusPrefix + reason);
    EXPECT_FALSE(log.Contains("Quenmark model:")) << "no setup ran";
    EXPECT_FALSE(log.Contains("HotUpdate.so without symbols")) << "no load line for what did not load";
    ExpectBackToTheScreen();
}

// The play code's side of the hand-over: setup types, entry type and their methods, each missing
// or raising. The variants log "<Type>.<Method> ran" for every method that runs.
struct PlayCodeCase {
    std::string name;
    std::vector<std::string> reports; // every line besides the requests and the loads, in order
    bool entered;
    std::string status; // empty: the start text
};
void PrintTo(const PlayCodeCase& playCode, std::ostream* out) {
    *out << playCode.name;
}

class HandOverPlayCodeTest : public HandOverTest, public testing::WithParamInterface<PlayCodeCase> {};

// All nine files are fetched and all three assemblies load in each case, so the differences come
// from what the launcher finds and calls afterwards.
TEST_P(HandOverPlayCodeTest, ReportsAndButtonsFollowWhatThePlayCodeHas) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    const auto& expected = GetParam();
    ServeCase(expected.name);
    StartScreen();
    Enter();

    EXPECT_EQ(RequestedFiles(), AllFiles);
    EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
    EXPECT_EQ(Reports(), expected.reports);
    // With no text of its own a case expects the start text to remain. That holds for NoEntryType
    // too, where the buttons come back but the message goes to the log alone.
    EXPECT_EQ(Status(), expected.status.empty() ? GameLauncher::EnterStartStatusText : expected.status);
    if (expected.entered)
        ExpectEntered();
    else
        ExpectBackToTheScreen();
}

// The launcher's text names type and method and then gives the raised message. It is expected both
// in the log and on the screen, so it is kept apart from the two prefixes.
const std::string SetupError =
    "HotUpdate.ModelSetup.Initialize raised an error: the model setup failed on purpose";
const std::string EntryError = "HotUpdate.GameEntry.Start raised an error: the entry failed on purpose";

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverPlayCodeTest,
    testing::Values(
        PlayCodeCase{"SetupThrows",
                     {GameLauncher::EnterErrorLogPrefix + SetupError},
                     false,
                     GameLauncher::EnterErrorStatusPrefix + SetupError},
        PlayCodeCase{"NoFirstSetupType",
                     {GameLauncher::FirstSetupTypeMissingText, "HotUpdate.PacketSetup.Initialize ran",
                      "HotUpdate.GameEntry.Start ran"},
                     true,
                     ""},
        PlayCodeCase{"NoSetupMethod",
                     {"HotUpdate.PacketSetup.Initialize ran", "HotUpdate.GameEntry.Start ran"},
                     true,
                     ""},
        PlayCodeCase{"NoEntryType",
                     {"HotUpdate.ModelSetup.Initialize ran", "HotUpdate.PacketSetup.Initialize ran",
                      GameLauncher::EntryTypeMissingText},
                     false,
                     ""},
        PlayCodeCase{"NoEntryMethod",
                     {"HotUpdate.ModelSetup.Initialize ran", "HotUpdate.PacketSetup.Initialize ran"},
                     true,
                     ""},
        PlayCodeCase{"EntryThrows",
                     {"HotUpdate.ModelSetup.Initialize ran", "HotUpdate.PacketSetup.Initialize ran",
                      GameLauncher::EnterErrorLogPrefix + EntryError},
                     false,
                     GameLauncher::EnterErrorStatusPrefix + EntryError}),
    [](const testing::TestParamInfo<PlayCodeCase>& info) { return info.param.name; });

// The first image failing in any of the ways a download fails.
struct FirstImageFault {
    std::string name;
    // Set on the image's path after the screen has started; the other files are served normally.
    testing_support::Behaviour behaviour;
};
void PrintTo(const FirstImageFault& fault, std::ostream* out) {
    *out << fault.name;
}

class HandOverFirstImageTest : public HandOverTest, public testing::WithParamInterface<FirstImageFault> {};

TEST_P(HandOverFirstImageTest, FailingLoadsNothingAndRequestsNothingMore) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    server->SetBehaviour(CodePath + std::string("QuenmarkModel.so"), GetParam().behaviour);
    Enter();

    // The signature is not requested either, since there is no image to check it against.
    EXPECT_EQ(RequestedFiles(), std::vector<std::string>{"QuenmarkModel.so"});
    EXPECT_TRUE(LoadedAssemblies().empty());
    EXPECT_EQ(Status(), DownloadFailure("QuenmarkModel.so"));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Line(LogLevel::Info, "Requesting " + Url("QuenmarkModel.so")));
    EXPECT_EQ(lines[1].first, LogLevel::Error);
    EXPECT_EQ(lines[1].second.rfind(GameLauncher::CodeRequestFailedLogPrefix, 0), 0u) << lines[1].second;
    // Strictly longer than the prefix, so a bare prefix without a cause fails the test.
    EXPECT_GT(lines[1].second.size(), std::string(GameLauncher::CodeRequestFailedLogPrefix).size())
        << "the request's error text follows";
    ExpectBackToTheScreen();
}

INSTANTIATE_TEST_SUITE_P(Faults, HandOverFirstImageTest,
                         testing::Values(FirstImageFault{"NotFound", {.status = 404}},
                                         FirstImageFault{"ServerError", {.status = 500}},
                                         FirstImageFault{"Dropped", {.dropAfterBodyBytes = 100}},
                                         FirstImageFault{"BodyShorterThanAnnounced",
                                                         {.truncateBytes = 1000}}),
                         [](const testing::TestParamInfo<FirstImageFault>& info) { return info.param.name; });

// A file above the size limit, announced by its Content-Length, ends its download before any of
// its body is read: an image as a failed download, a symbol file as one that is not there.
TEST_F(HandOverTest, AFileAboveTheSizeLimitIsAFailedDownloadAtOnce) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    struct Case {
        std::string file;
        bool entered;
    };
    for (auto& c : {Case{"QuenmarkPacket.so", false}, Case{"QuenmarkPacket.debug", true}}) {
        SCOPED_TRACE(c.file);
        fs::path code = ServeSample();
        // Sparse: as large as announced, without taking the disk.
        fs::resize_file(code / c.file, uintmax_t(GameLauncher::CodeDownloadMaxBytes) + 1);
        StartScreen();
        log.Clear();
        auto started = std::chrono::steady_clock::now();
        Enter();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
            << "at once, not at the time-out";

        auto errors = log.MessagesAt(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], GameLauncher::CodeRequestFailedLogPrefix +
                                 std::string("The answer from 127.0.0.1:") + std::to_string(server->Port()) +
                                 " is larger than the limit of 256 MiB (it announces 268435457 bytes).");
        if (c.entered) {
            EXPECT_EQ(LoadedAssemblies(), AllAssemblies);
            EXPECT_TRUE(log.Contains(
                "Loaded QuenmarkPacket.so without symbols; QuenmarkPacket.debug was not available."));
            ExpectEntered();
        } else {
            EXPECT_EQ(RequestedFiles(), First(AllFiles, 5));
            EXPECT_EQ(LoadedAssemblies(), std::vector<std::string>{"QuenmarkModel"});
            EXPECT_EQ(Status(), DownloadFailure(c.file));
            ExpectBackToTheScreen();
        }
    }
}

TEST_F(HandOverTest, AnUnreachableServerFailsTheFirstDownload) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    launcher->codeBaseUrl =
        "http://127.0.0.1:" + std::to_string(testing_support::TestHttpServer::RefusedPort()) + "/game/1.0.0";
    Enter();
    EXPECT_EQ(Status(), DownloadFailure("QuenmarkModel.so"));
    EXPECT_EQ(log.MessagesAt(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(LoadedAssemblies().empty());
    ExpectBackToTheScreen();
}

// Button states ----------------------------------------------------------------------------------

TEST_F(HandOverTest, TheClickDisablesAllThreeButtonsAndStartsTheRunAtOnce) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen();
    ExpectButtons(true, false, true);
    launcher->enterButton->Click();
    // No frame has run since the click, so the handler itself must have disabled the buttons.
    ExpectButtons(false, false, false);
    EXPECT_EQ(Status(), GameLauncher::EnterStartStatusText);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Requesting " + Url("QuenmarkModel.so")})
        << "the first request goes out before the click handler returns";

    // Had either click got through, a second flow would have added requests or changed the status;
    // the exact file list below rules out a second hand-over.
    launcher->enterButton->Click();
    launcher->updateButton->Click();
    // Enter() is not used here because it would click the button once more; this only steps the
    // frames until the run is over.
    ASSERT_TRUE(RunUntil([this] { return RunEnded(); }));
    EXPECT_EQ(RequestedFiles(), AllFiles) << "the disabled buttons started nothing more";
    ExpectEntered();
}

TEST_F(HandOverTest, WithoutASettingsButtonEnterAndUpdateComeBack) {
    QUENMARK_RUN_IN_FRESH_PROCESS();
    ServeSample();
    StartScreen(ScreenWithout(GameLauncher::SettingsButtonName));
    // Makes sure the element is really gone, so that what follows exercises the launcher's
    // handling of the null field.
    ASSERT_EQ(launcher->settingsButton, nullptr);
    // The last image fails, so the run has already loaded two assemblies when the buttons have to
    // come back.
    server->SetBehaviour(CodePath + std::string("HotUpdate.so"), {.status = 404});
    Enter();
    EXPECT_EQ(Status(), DownloadFailure("HotUpdate.so"));
    // There is no settings button to look at, so the third argument has nothing to check: it is
    // true here and false after the second press, and both calls are expected to hold.
    ExpectButtons(true, true, true);

    server->ClearBehaviours();
    Enter();
    ExpectButtons(false, false, false);
    EXPECT_EQ(Status(), "Quenmark play code is running");
}
