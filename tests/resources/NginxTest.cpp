// A package made by quenmark-pack, served by a real nginx as a CDN would serve it.

#include "resources/FileCache.h"
#include "tests/resources/PackageFixture.h"
#include "tests/support/NginxServer.h"

#include <cstdlib>

using namespace resources;
using namespace resources_test;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// The tests pass nginx's base URL to Initialize as both main and fallback, so the fixture's
// in-process servers take no part in the downloads.
class NginxTest : public PackageFixture {
protected:
    // GTEST_SKIP leaves out the test body but TearDown still runs, so the base set-up comes first
    // to give it something to take down.
    void SetUp() override {
        PackageFixture::SetUp();
        if (NginxServer::FindNginx().empty())
            GTEST_SKIP()
                << "nginx is not installed (Debian package nginx-light); the CDN integration test needs it";
    }

    // Packs the files with quenmark-pack into the CDN's folder of version 1.0.
    void PackWithTheTool(const std::map<std::string, std::string>& files) {
        for (auto& [name, content] : files)
            WriteFile(contentDir / name, content);
        // Without QUENMARK_BIN the tool is looked up relative to the working directory, so the
        // tests then have to run from the folder that holds build/bin.
        const char* bin = std::getenv("QUENMARK_BIN");
        std::string command = std::string(bin ? bin : "build/bin") + "/quenmark-pack --input " +
                              contentDir.string() + " --output " + Site().string() +
                              " --package Main --version 1.0 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Has to match the /cdn/code/1.0 that the tests append to nginx's base URL, because nginx
    // serves servedDir as its root.
    fs::path Site() const { return servedDir / "cdn/code/1.0"; }
};

} // namespace

TEST_F(NginxTest, NginxServesAPackageMadeByThePackTool) {
    std::map<std::string, std::string> files;
    files["big.bundle"] = Bytes(3 << 20, 1);
    // Sizes and seeds all differ, so no two files share content; equal contents are downloaded
    // once and would lower the count of 41 below.
    for (int i = 0; i < 40; ++i)
        files["assets/" + std::to_string(i) + ".bundle"] = Bytes(20 * 1024 + size_t(i), unsigned(i + 10));
    PackWithTheTool(files);

    NginxServer nginx(servedDir, dataDir.parent_path() / "nginx");
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::string base = nginx.BaseUrl() + "/cdn/code/1.0";

    // A partial download left by an earlier run, resumed with a range request.
    auto manifest = PackageManifest::FromJson(ReadFile(Site() / "PackageManifest_Main_1.0.json")).Value();
    auto big = *std::find_if(manifest.files.begin(), manifest.files.end(),
                             [](const auto& f) { return f.name == "big.bundle"; });
    std::string entry = FileCache::EntryName(big.hash, big.size);
    // Half of the 3 MiB file: 3 << 19 is 1,572,864 bytes. It has to be a true prefix, stored under
    // the name made from the full file's hash and size, or the resumed file would not match that
    // hash.
    WriteFile(FileCache(PackageCache()).TempPath(entry), files["big.bundle"].substr(0, 3 << 19));

    ASSERT_EQ(Initialize(2, base, base)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download(10, 3);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    EXPECT_EQ(downloader->TotalDownloadCount(), 41);
    for (auto& [name, content] : files)
        EXPECT_EQ(ReadFile(*package->GetCachedFilePath(name)), content) << name;
    ExpectCacheHoldsOnlyVerifiedFiles();
    std::string access = nginx.AccessLog();
    // Status 206 shows that a range was sent; a download from the start would be logged as 200.
    EXPECT_NE(access.find("GET /cdn/code/1.0/big.bundle HTTP/1.1\" 206"), std::string::npos) << access;

    Restart();
    ASSERT_EQ(Initialize(3, base, base)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
}

TEST_F(NginxTest, ACdnThatTricklesBelowTheFloorFailsTheDownload) {
    PackWithTheTool({{"a.bundle", Bytes(256 * 1024, 2)}});
    NginxServer nginx(servedDir, dataDir.parent_path() / "nginx");
    nginx.LimitRate(1024);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::string base = nginx.BaseUrl() + "/cdn/code/1.0";

    // The last argument shortens the low-speed window to the 1 s of the expected message. Main and
    // fallback are the same nginx, so the second address is as slow as the first and cannot rescue
    // the download.
    ASSERT_EQ(Initialize(1, base, base, 1)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    auto downloader = Download(10, 2);
    ASSERT_EQ(downloader->Status(), OperationStatus::Failed);
    EXPECT_NE(downloader->Error().find("after 2 tries"), std::string::npos) << downloader->Error();
    EXPECT_NE(downloader->Error().find("came slower than 4 KiB/s for 1 s"), std::string::npos)
        << downloader->Error();
}

TEST_F(NginxTest, ManyFilesOfMixedSizesThroughTwoSlotsArriveWhole) {
    // Each slot's handle and buffer carry a few hundred files of sizes around its buffer sizes,
    // large after small and small after large, over connections nginx keeps open.
    std::map<std::string, std::string> files;
    const size_t sizes[] = {0, 1, 4096, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 100 * 1024, 256 * 1024 + 7, 1 << 20};
    // The index divided by 100 adds 0, 1 or 2 bytes: file 102 has 16383 + 1 = 16384. Files 0, 9
    // and so on up to 99 are twelve empty ones, so fewer than 300 contents are distinct.
    for (int i = 0; i < 300; ++i)
        files["f" + std::to_string(i)] = Bytes(sizes[size_t(i) % std::size(sizes)] + size_t(i / 100), unsigned(i));
    PackWithTheTool(files);
    NginxServer nginx(servedDir, dataDir.parent_path() / "nginx");
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::string base = nginx.BaseUrl() + "/cdn/code/1.0";

    ASSERT_EQ(Initialize(1, base, base)->Status(), OperationStatus::Succeed);
    ASSERT_TRUE(UpdateManifest());
    // Two slots and one try per file, so a retry cannot hide a mix-up between files that share a
    // slot.
    auto downloader = Download(2, 1);
    ASSERT_EQ(downloader->Status(), OperationStatus::Succeed) << downloader->Error();
    std::set<std::string> distinct;
    for (auto& [name, content] : files)
        distinct.insert(content);
    EXPECT_EQ(size_t(downloader->TotalDownloadCount()), distinct.size()) << "files of one content come once";
    for (auto& [name, content] : files)
        EXPECT_TRUE(ReadFile(*package->GetCachedFilePath(name)) == content) << name;
    ExpectCacheHoldsOnlyVerifiedFiles();
    EXPECT_TRUE(CachedNames(true).empty());
}
