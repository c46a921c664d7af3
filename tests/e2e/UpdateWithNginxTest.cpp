// The player, as shipped, updating its resources from a real CDN: nginx on 127.0.0.1 serving a
// package made by quenmark-pack, the launcher driven by a script, what it showed read from the trace.

#include "Launcher/GameLauncher.h"
#include "ShareLib/ServerConfig.h"
#include "ShareLib/SharedConstants.h"
#include "resources/ContentHash.h"
#include "resources/FileCache.h"
#include "resources/PackageManifest.h"
#include "resources/PackageNames.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr const char* PackageVersion = "cdn-1";

// Gives the same bytes for the same seed on each run, as the generator's sequence is fixed by the
// C++ standard. The cast keeps the low eight bits of each number.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = char(random());
    return bytes;
}

// Describes the one nginx twice, first as an ordinary server and then as a game server, so a
// single port fills both roles. The entries are otherwise equal.
std::string ServerList(uint16_t port) {
    ServerConfig::ServerListData list;
    for (bool gameServer : {false, true}) {
        auto entry = std::make_shared<ServerEntry>();
        entry->scheme = SharedConstants::DefaultScheme;
        entry->host = "127.0.0.1";
        entry->port = port;
        entry->isGameServer = gameServer;
        entry->priority = 100;
        entry->isDefaultCandidate = true;
        list.servers->push_back(entry);
    }
    return engine::JsonUtility::ToJson(list);
}

// The values that one element's property took, frame by frame, from `TRACE <frame> <name>
// <property>=<value>`.
std::vector<std::string> Traced(const std::string& trace, const std::string& element,
                                const std::string& property) {
    std::vector<std::string> values;
    std::istringstream lines(trace);
    std::string line;
    // The spaces and the equals sign make the names match in full. For element "status" and
    // property "text", the line "TRACE 12 status text=Ready" yields "Ready", while an element
    // called "old-status" is passed over.
    std::string marker = " " + element + " " + property + "=";
    while (std::getline(lines, line)) {
        size_t at = line.find(marker);
        // rfind with position 0 can match only at the start of the line, so this is a test for the
        // prefix.
        if (line.rfind("TRACE ", 0) == 0 && at != std::string::npos)
            values.push_back(line.substr(at + marker.size()));
    }
    return values;
}

} // namespace

TEST(UpdateWithNginxTest, TheLauncherUpdatesFromARealCdnAndShowsItsProgress) {
    if (NginxServer::FindNginx().empty())
        GTEST_SKIP() << "nginx is not installed (Debian package nginx-light); the CDN test needs it";

    TempDir dir;
    fs::path content = dir.Path() / "content";
    fs::path site = dir.Path() / "site";
    fs::path codeFolder = site / GameLauncher::DefaultCodeFolder / SharedConstants::Version;
    for (int i = 0; i < 4; ++i)
        WriteFile(content / "textures" / ("atlas-" + std::to_string(i) + ".bin"),
                  Bytes(size_t(3) << 20, unsigned(i)));
    for (int i = 0; i < 20; ++i)
        WriteFile(content / "data" / ("table " + std::to_string(i) + ".json"),
                  Bytes(1000 + size_t(i) * 37, 100 + i));
    WriteFile(site / "probe", "ok");
    ASSERT_EQ(RunProgram("quenmark-pack",
                         {"--input", content.string(), "--output", codeFolder.string(), "--package",
                          GameLauncher::DefaultPackageName, "--version", PackageVersion},
                         dir.Path())
                  .exitCode,
              0);
    auto manifest = resources::PackageManifest::FromJson(
        ReadFile(codeFolder /
                 resources::PackageNames::ManifestFile(GameLauncher::DefaultPackageName, PackageVersion)))
                        .Value();
    ASSERT_EQ(manifest.files.size(), 24u);

    NginxServer nginx(site, dir.Path() / "nginx");
    // Paced, so that the download lasts some frames: each frame shows the progress reached. nginx
    // sends one second's worth at once, so the rate stays below the size of the large files.
    nginx.LimitRate(int64_t(2) << 20);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    uint16_t port = uint16_t(std::stoi(nginx.BaseUrl().substr(nginx.BaseUrl().rfind(':') + 1)));

    fs::path data = dir.Path() / "data";
    WriteFile(dir.Path() / "update.script", "wait-enabled update-button 10\n"
                                            "click update-button\n"
                                            "wait-enabled enter-button 60\n"
                                            "frames 2\n"
                                            "quit 0\n");
    auto run = RunProgram("quenmark",
                          {"--data-dir", data.string(), "--pref",
                           std::string(ServerConfig::ServerListKey) + "=" + ServerList(port), "--script",
                           (dir.Path() / "update.script").string(), "--trace"},
                          dir.Path());
    const std::string& trace = run.out;
    const std::string& player = run.err;
    ASSERT_EQ(run.exitCode, 0) << player;

    // Every file of the package is in the cache, named after its hash, and holds what the hash says.
    fs::path files = data / SharedConstants::CacheFolderName / GameLauncher::DefaultPackageName / "files";
    std::set<std::string> expected, cached;
    for (const auto& file : manifest.files)
        expected.insert(resources::FileCache::EntryName(file.hash, file.size));
    for (auto& entry : fs::recursive_directory_iterator(files)) {
        if (!entry.is_regular_file())
            continue;
        std::string name = entry.path().filename().string();
        cached.insert(name);
        EXPECT_EQ(resources::ContentHash::OfFile(entry.path()).ToHex(), name.substr(0, 32)) << name;
        EXPECT_EQ(std::to_string(entry.file_size()), name.substr(33)) << name;
    }
    EXPECT_EQ(cached, expected);

    // What the user saw: the progress in MiB, the total first, then the final text.
    auto statuses = Traced(trace, GameLauncher::StatusLabelName, "text");
    std::string progressStart = GameLauncher::ProgressPrefix +
                                GameLauncher::FormatMegabytes(manifest.TotalBytes()) +
                                GameLauncher::ProgressSeparator;
    size_t progressLines = 0;
    for (auto& status : statuses)
        progressLines += status.rfind(progressStart, 0) == 0;
    EXPECT_GE(progressLines, 5u) << trace;
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), GameLauncher::UpdateDoneStatusText) << trace;
    EXPECT_FALSE(Traced(trace, GameLauncher::ProgressBarName, "value").empty()) << trace;
    auto enter = Traced(trace, GameLauncher::EnterButtonName, "enabled");
    ASSERT_FALSE(enter.empty());
    EXPECT_EQ(enter.back(), "true");

    std::string access = nginx.AccessLog();
    EXPECT_NE(access.find("GET /game/1.0.0/PackageManifest_QuenmarkPackage.version?t="), std::string::npos)
        << access;
}
