#pragma once

#include "Launcher/GameLauncher.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/TestHttpServer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The launcher screen of the game as a successful update leaves it (enter and settings enabled,
// update disabled), its code base URL pointing at a test server that serves one folder of play
// code, and the game's trusted key installed in its streaming assets. Tests that press enter load
// code for good, so each of them runs in a fresh process (QUENMARK_RUN_IN_FRESH_PROCESS).
class HandOverFixture : public testing_support::EngineFixture {
public:
    // Signs a file as the name (default: its own) of the version, as the build and quenmark-sign do.
    static void Sign(const std::filesystem::path& file, const std::vector<uint8_t>& secretKey,
                     const std::string& name = "", const std::string& version = "1.0.0");
    static std::vector<uint8_t> DevelopmentKey();
    static void SignWithDevelopmentKey(const std::filesystem::path& file);

protected:
    static constexpr const char* CodePath = "/game/1.0.0/";
    // Every file of a complete hand-over in request order (per assembly: image, its signature,
    // symbol file, its signature), and the assemblies it loads.
    static const std::vector<std::string> AllFiles;
    static const std::vector<std::string> AllAssemblies;

    void SetUp() override;
    void TearDown() override;

    // Copies a servable folder of modules (the sample play code or a test case's set) to the
    // server's code folder, where a test may then change its files. Returns that folder.
    std::filesystem::path ServeModules(const std::filesystem::path& folder);
    std::filesystem::path ServeSample() { return ServeModules(QUENMARK_PLAYCODE_DIR); }
    std::filesystem::path ServeCase(const std::string& name);

    // Loads the launch scene with the game's launcher screen, or with the screen given as UXML text.
    void StartScreen(const std::string& uxml = "");
    // Clicks enter and runs frames until the run has ended (no coroutine waits any more).
    void Enter(double timeoutMs = 10000);
    bool RunEnded();

    // Files requested from the code folder, in order.
    std::vector<std::string> RequestedFiles() const;
    // Names of the assemblies loaded since the screen started, in load order.
    std::vector<std::string> LoadedAssemblies() const;
    std::string Status() const;
    void ExpectButtons(bool enter, bool update, bool settings) const;
    // Log lines other than the download requests and the loads: what the run reported.
    std::vector<std::string> Reports() const;

    // The game's screen with one element taken out.
    static std::string ScreenWithout(const std::string& elementName);
    static std::vector<uint8_t> ReadBytes(const std::filesystem::path& file);
    static void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

    std::unique_ptr<testing_support::TestHttpServer> server;
    std::filesystem::path site;
    std::shared_ptr<GameLauncher> launcher;
    size_t assembliesBefore = 0;
};
