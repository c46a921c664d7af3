// The download step: its callbacks, the sizes it shows, and its outcomes against a real server.

#include "resources/ResourceDownloaderOperation.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePackage.h"
#include "tests/Launcher/UpdateFlowFixture.h"

#include <cstdio>

using namespace update_flow_test;
using resources::OperationStatus;

namespace {

// Typed int64_t so that products such as 6144 * MiB are computed in 64 bits; as plain int they
// would overflow.
constexpr int64_t MiB = 1 << 20;

// Formats through the launcher's own format string, so the expected texts follow it when the
// number of decimals or the unit changes.
std::string Size(double mebibytes) {
    char text[64];
    std::snprintf(text, sizeof text, GameLauncher::SizeFormat, mebibytes);
    return text;
}

class DownloadStepTest : public UpdateFlowFixture {
protected:
    void SetUp() override {
        UpdateFlowFixture::SetUp();
        // These two values act as markers: a test that reads them back has shown that the step
        // wrote neither the text nor the bar.
        launcher->statusLabel->SetText("before");
        launcher->progressBar->SetValue(42);
    }
};

} // namespace

// The callback is called directly with a hand-made record, so no server or package is involved.
// The bar runs from 0 to 100 while the record's fraction runs from 0 to 1.
TEST_F(DownloadStepTest, ProgressShowsTheTotalFirstThenTheDoneSizeAndTheFraction) {
    launcher->OnDownloadProgress({GameLauncher::DefaultPackageName, 0.2f, 5, 5 * MiB, 1, 1 * MiB});
    EXPECT_EQ(Status(), GameLauncher::ProgressPrefix + Size(5) + GameLauncher::ProgressSeparator + Size(1));
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 0.2f * 100.0f);

    // Sizes past 4 GiB keep their 64 bits.
    launcher->OnDownloadProgress(
        {GameLauncher::DefaultPackageName, 0.75f, 2, 6144 * MiB, 1, 4608 * MiB + MiB / 2});
    // Cut to 32 bits, these sizes would read 2048 and 512.5 instead of 6144 and 4608.5.
    EXPECT_EQ(Status(),
              GameLauncher::ProgressPrefix + Size(6144) + GameLauncher::ProgressSeparator + Size(4608.5));
    // The bar follows the record's fraction: 4608.5 of 6144 would give about 75.008, which this
    // comparison does not accept.
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 75.0f);
    EXPECT_EQ(GameLauncher::FormatMegabytes(0), Size(0));
    EXPECT_EQ(GameLauncher::FormatMegabytes(MiB + MiB / 4), Size(1.25));
}

TEST_F(DownloadStepTest, OnlyASucceededFinishRecordShowsItself) {
    launcher->OnDownloadFinished({GameLauncher::DefaultPackageName, false});
    EXPECT_EQ(Status(), "before");
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 42);
    launcher->OnDownloadFinished({GameLauncher::DefaultPackageName, true});
    EXPECT_EQ(Status(), GameLauncher::DownloadFinishedText);
    EXPECT_FLOAT_EQ(launcher->progressBar->Value(), 42);
}

// No frame is stepped here: the missing package shows at once as a faulted task, and the caller
// gets the error from Result(). The step itself neither logs it nor touches the label.
TEST_F(DownloadStepTest, WithoutAPackageTheStepEndsWithTheError) {
    auto download = launcher->DownloadResourcesAsync();
    ASSERT_TRUE(download.IsFaulted());
    EXPECT_THROW(download.Result(), std::logic_error);
    EXPECT_TRUE(log.MessagesAt(engine::LogLevel::Error).empty());
    EXPECT_EQ(Status(), "before");
}

TEST_F(DownloadStepTest, AFileThatCannotBeFetchedFailsTheStepWithTheDownloadersError) {
    Publish({{"a.bundle", Bytes(4000, 1)}, {"b.bundle", Bytes(5000, 2)}});
    UseContentServer();
    testing_support::Behaviour unavailable;
    unavailable.status = 503;
    server->SetBehaviour("/game/1.0.0/b.bundle", unavailable);
    ASSERT_TRUE(RunUpdate());

    EXPECT_TRUE(launcher->updateButton->EnabledSelf());
    EXPECT_TRUE(launcher->settingsButton->EnabledSelf());
    EXPECT_FALSE(launcher->enterButton->EnabledSelf());
    auto errors = log.MessagesAt(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Fatal on purpose, because the substr below relies on the prefix being there.
    ASSERT_EQ(errors[0].rfind(GameLauncher::DownloadFailureLogPrefix, 0), 0u) << errors[0];
    std::string error = errors[0].substr(std::string(GameLauncher::DownloadFailureLogPrefix).size());
    EXPECT_NE(error.find("b.bundle"), std::string::npos) << error;
    // The log line and the label must carry the same error text, each behind its own prefix, so
    // the remainder cut from the log is compared whole.
    EXPECT_EQ(Status(), GameLauncher::DownloadFailureStatusPrefix + error);
}
