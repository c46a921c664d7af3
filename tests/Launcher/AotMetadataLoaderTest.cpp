// The metadata images of the ahead-of-time assemblies, from the streaming assets into the runtime.

#include "Launcher/AotMetadataLoader.h"
#include "engine/core/Application.h"
#include "engine/scene/GameObject.h"
#include "runtime/MetadataImage.h"
#include "runtime/RuntimeApi.h"
#include "tests/support/EngineFixture.h"

using engine::LogLevel;
using runtime::RuntimeApi;
using testing_support::WriteFile;

namespace {

// Gives the tests a loader, image files at the paths it reads and the log as text lines. Comparing
// whole lists of lines checks their number, order and level at once.
class AotMetadataLoaderTest : public testing_support::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The runtime's store lasts for the whole process, so without this an image loaded by an
        // earlier test would answer ALREADY_LOADED instead of OK.
        RuntimeApi::UnloadAllMetadata();
        loader = object->AddComponent<AotMetadataLoader>();
    }

    std::filesystem::path Folder(const std::string& version = "1.0.0") const {
        return assetsDir / "StreamingAssets" / "AotMetadata" / version;
    }
    std::filesystem::path FileOf(const std::string& name, const std::string& version = "1.0.0") const {
        return Folder(version) / (name + ".aotmeta");
    }

    // Writes the image of `name` as the runtime's own writer makes it for the given build.
    void WriteImage(const std::string& name, const std::string& version = "1.0.0",
                    std::string_view buildId = RuntimeApi::BuildId()) {
        auto image = runtime::MetadataImage::Write(name, buildId);
        WriteFile(FileOf(name, version), std::string(image.begin(), image.end()));
    }

    static std::string LoadedLine(const std::string& name, const std::string& code) {
        return "AOT metadata of " + name + " loaded: " + code;
    }
    // FileOf is called with its default version, so the line names the path in the 1.0.0 folder
    // even when a test wrote its images elsewhere.
    std::string MissingLine(const std::string& name) const {
        return "AOT metadata file missing on LinuxPlayer: " + FileOf(name).string() +
               " (reinstall the game to restore it)";
    }

    // Every line of the log, each after its level.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (auto& line : log.Lines())
            lines.push_back(std::string(engine::LogLevelName(line.level)) + ": " + line.message);
        return lines;
    }

    const std::vector<std::string>& names = AotMetadataLoader::AotAssemblyNames;
    std::shared_ptr<engine::GameObject> object = std::make_shared<engine::GameObject>("Launcher");
    std::shared_ptr<AotMetadataLoader> loader;
};

// This and Error() put the level in front in the same form as Lines(), so that expected and logged
// lines compare as equal strings.
std::string Info(const std::string& message) {
    return std::string(engine::LogLevelName(LogLevel::Info)) + ": " + message;
}
std::string Error(const std::string& message) {
    return std::string(engine::LogLevelName(LogLevel::Error)) + ": " + message;
}

} // namespace

TEST_F(AotMetadataLoaderTest, TheLoaderLoadsTheBuildsAheadOfTimeAssembliesInTheBuildsOrder) {
    EXPECT_EQ(names, RuntimeApi::AotAssemblyNames());
    EXPECT_EQ(AotMetadataLoader::GetVersionFolder(), "1.0.0");
}

TEST_F(AotMetadataLoaderTest, AllFivePresentGiveFiveInfoLinesInOrder) {
    for (auto& name : names)
        WriteImage(name);
    auto task = loader->LoadAllAsync();
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_FALSE(task.IsFaulted());
    std::vector<std::string> expected;
    for (auto& name : names)
        expected.push_back(Info(LoadedLine(name, "OK")));
    EXPECT_EQ(Lines(), expected);
    for (auto& name : names)
        EXPECT_TRUE(RuntimeApi::IsMetadataLoaded(name)) << name;
}

TEST_F(AotMetadataLoaderTest, ASecondLoadHandsTheFilesOverAgainAndLogsTheRuntimesAnswer) {
    for (auto& name : names)
        WriteImage(name);
    loader->LoadAllAsync().Result();
    // Drops the lines of the first load, so that only those of the second are compared.
    log.Clear();
    loader->LoadAllAsync().Result();
    std::vector<std::string> expected;
    // ALREADY_LOADED comes from the runtime, so seeing it for each name shows that the loader did
    // not skip files it had handed over before.
    for (auto& name : names)
        expected.push_back(Info(LoadedLine(name, "ALREADY_LOADED")));
    EXPECT_EQ(Lines(), expected);
}

TEST_F(AotMetadataLoaderTest, AMissingFileGivesOneErrorLineInItsPlaceAndTheOthersStillLoad) {
    for (size_t i = 0; i < names.size(); ++i)
        if (i != 1)
            WriteImage(names[i]);
    loader->LoadAllAsync().Result();
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Info(LoadedLine(names[0], "OK")),
                           Error(MissingLine(names[1])),
                           Info(LoadedLine(names[2], "OK")),
                           Info(LoadedLine(names[3], "OK")),
                           Info(LoadedLine(names[4], "OK")),
                       }));
    // Spells the path out from the engine's assets path, so that FileOf itself is checked and not
    // just used on both sides of a comparison.
    EXPECT_EQ(FileOf(names[1]).string(), (engine::Application::StreamingAssetsPath() / "AotMetadata" /
                                          "1.0.0" / "QuenmarkRuntime.aotmeta")
                                             .string());
    EXPECT_FALSE(RuntimeApi::IsMetadataLoaded(names[1]));
    EXPECT_TRUE(RuntimeApi::IsMetadataLoaded(names[4]));
}

TEST_F(AotMetadataLoaderTest, FilesOfAnotherVersionAreNotLookedAt) {
    // Complete images of the right build, so the folder alone is the cause of the five errors.
    for (auto& name : names)
        WriteImage(name, "0.9.0");
    loader->LoadAllAsync().Result();
    std::vector<std::string> expected;
    for (auto& name : names)
        expected.push_back(Error(MissingLine(name)));
    EXPECT_EQ(Lines(), expected);
    for (auto& name : names)
        EXPECT_FALSE(RuntimeApi::IsMetadataLoaded(name)) << "nothing reached the runtime";
}

TEST_F(AotMetadataLoaderTest, AFolderOfTheFilesNameCountsAsMissing) {
    for (auto& name : names)
        WriteImage(name);
    std::filesystem::remove(FileOf(names[2]));
    // The name now exists but is a folder, so a plain existence check would take it for a file.
    std::filesystem::create_directories(FileOf(names[2]));
    auto task = loader->LoadAllAsync();
    EXPECT_FALSE(task.IsFaulted());
    auto lines = Lines();
    // A fatal check, so that the test stops before it indexes lines[4] in a list that is too
    // short.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], Error(MissingLine(names[2])));
    EXPECT_EQ(lines[4], Info(LoadedLine(names[4], "OK")));
}

// Refused images at 0, 1 and 3 are mixed with good ones at 2 and 4, so a loader that stopped at a
// refusal would miss later lines.
TEST_F(AotMetadataLoaderTest, EveryResultCodeGivesTheSameInfoLineAndLoadingGoesOn) {
    // The folder version stays 1.0.0 and only the build id inside the image differs, so the file
    // is found and the runtime refuses it.
    WriteImage(names[0], "1.0.0", "1.0.0+another-build");
    WriteFile(FileOf(names[1]), "not a metadata image");
    WriteImage(names[2]);
    // A well-formed image with the right build id; only its assembly name is not one of this
    // build's.
    auto foreign = runtime::MetadataImage::Write("SomeOtherAssembly", RuntimeApi::BuildId());
    WriteFile(FileOf(names[3]), std::string(foreign.begin(), foreign.end()));
    WriteImage(names[4]);
    loader->LoadAllAsync().Result();
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           Info(LoadedLine(names[0], "BUILD_MISMATCH")),
                           Info(LoadedLine(names[1], "BAD_IMAGE_FORMAT")),
                           Info(LoadedLine(names[2], "OK")),
                           Info(LoadedLine(names[3], "ASSEMBLY_NOT_AOT")),
                           Info(LoadedLine(names[4], "OK")),
                       }));
    EXPECT_FALSE(RuntimeApi::IsMetadataLoaded(names[0]));
    EXPECT_TRUE(RuntimeApi::IsMetadataLoaded(names[2]));
}

TEST_F(AotMetadataLoaderTest, AFileThatCannotBeReadEndsTheTaskWithAnErrorAndTheRestIsNotLoaded) {
    for (auto& name : names)
        WriteImage(name);
    std::filesystem::remove(FileOf(names[1]));
    // The link leads to a file that can be opened but whose first bytes are unmapped memory, so
    // reading it fails, even for root, whom file permissions would not stop.
    std::filesystem::create_symlink("/proc/self/mem", FileOf(names[1]));
    auto task = loader->LoadAllAsync();
    ASSERT_TRUE(task.IsFaulted());
    try {
        task.Result();
    } catch (const std::exception& error) {
        EXPECT_NE(
            std::string(error.what()).find("Cannot read the AOT metadata file " + FileOf(names[1]).string()),
            std::string::npos)
            << error.what();
    }
    // The lines stop after the first file: the read error is carried by the task and is not
    // logged.
    EXPECT_EQ(Lines(), std::vector<std::string>{Info(LoadedLine(names[0], "OK"))});
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_FALSE(RuntimeApi::IsMetadataLoaded(names[i])) << names[i];
}

TEST_F(AotMetadataLoaderTest, AwaitingTheLoadDoesNotYield) {
    for (auto& name : names)
        WriteImage(name);
    bool continued = false;
    // A named local, since a coroutine lambda reaches its captures through the closure object,
    // which must live until the coroutine has finished.
    auto caller = [&]() -> engine::Task<void> {
        co_await loader->LoadAllAsync();
        continued = true;
    };
    auto task = caller();
    // Checked before a frame is stepped: an await that suspended would leave this false.
    EXPECT_TRUE(continued) << "the caller went on in the same call";
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_EQ(log.MessagesAt(LogLevel::Info).size(), 5u);
}
