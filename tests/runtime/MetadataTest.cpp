/*
 * Checks how metadata images are written, read back and accepted or refused by a store, mostly by
 * comparing the names of result codes. Each test on the fixture starts with an empty store and one
 * valid image, then damages the image or writes a different one to reach a given refusal. The last
 * test goes through the static RuntimeApi with files from disk, so it needs a process in which
 * those assemblies have not been loaded yet.
 */
#include "runtime/AotMetadataStore.h"
#include "runtime/MetadataImage.h"
#include "runtime/RuntimeApi.h"
#include "tests/runtime/RuntimeTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace runtime;
using runtime_test_files::ReadBytes;

namespace {

constexpr const char* ThisBuild = "1.0.0+aaaa";

class MetadataStoreTest : public testing::Test {
protected:
    // "HotUpdate" is left out of the accepted names, and the ASSEMBLY_NOT_AOT case below depends
    // on that.
    AotMetadataStore store{ThisBuild, {"QuenmarkEngine", "QuenmarkRuntime"}};
    std::vector<uint8_t> good = MetadataImage::Write("QuenmarkEngine", ThisBuild);

    // Returning std::string makes EXPECT_EQ against a literal compare text rather than pointers,
    // and a failure prints the code's name.
    std::string Load(const std::vector<uint8_t>& bytes,
                     HomologousImageMode mode = HomologousImageMode::SuperSet) {
        return LoadImageErrorCodeName(store.Load(bytes, mode));
    }
};

} // namespace

TEST_F(MetadataStoreTest, GoodImageOfThisBuildLoadsInBothModes) {
    EXPECT_EQ(Load(good, HomologousImageMode::SuperSet), "OK");
    EXPECT_TRUE(store.IsLoaded("QuenmarkEngine"));
    EXPECT_FALSE(store.IsLoaded("QuenmarkRuntime"));
    // The second mode is tried with another assembly, because loading QuenmarkEngine again would
    // give ALREADY_LOADED.
    EXPECT_EQ(Load(MetadataImage::Write("QuenmarkRuntime", ThisBuild), HomologousImageMode::Consistent),
              "OK");
}

TEST_F(MetadataStoreTest, EachKindOfBadImageHasItsOwnCode) {
    auto future = good;
    // Only byte 8 differs, and the case below expects UNSUPPORTED_IMAGE_VERSION, so no general
    // damage check may claim this byte first.
    future[8] = 2;
    auto extended = good;
    // The image stays intact but for one byte at its end, so the store has to check that nothing
    // follows the content it expects.
    extended.push_back(0);
    std::string text = "not a metadata image at all, just some text";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        HomologousImageMode mode;
        const char* code;
    } cases[] = {
        {"another build's image", MetadataImage::Write("QuenmarkEngine", "1.0.0+bbbb"),
         HomologousImageMode::SuperSet, "BUILD_MISMATCH"},
        {"an empty file", {}, HomologousImageMode::SuperSet, "BAD_IMAGE_FORMAT"},
        {"a text file", std::vector<uint8_t>(text.begin(), text.end()), HomologousImageMode::SuperSet,
         "BAD_IMAGE_FORMAT"},
        {"a code module", ReadBytes(runtime_test_files::PlayCode("HotUpdate.so")),
         HomologousImageMode::SuperSet, "BAD_IMAGE_FORMAT"},
        {"an image with a byte too many", extended, HomologousImageMode::SuperSet, "BAD_IMAGE_FORMAT"},
        {"a later format version", future, HomologousImageMode::SuperSet, "UNSUPPORTED_IMAGE_VERSION"},
        {"an assembly that is not compiled ahead of time", MetadataImage::Write("HotUpdate", ThisBuild),
         HomologousImageMode::SuperSet, "ASSEMBLY_NOT_AOT"},
        {"mode 2", good, static_cast<HomologousImageMode>(2), "INVALID_HOMOLOGOUS_MODE"},
        {"mode -1", good, static_cast<HomologousImageMode>(-1), "INVALID_HOMOLOGOUS_MODE"},
    };
    // The cases share one store, so a refused image must leave nothing behind; checking after each
    // case names the one that did.
    for (auto& c : cases) {
        EXPECT_EQ(Load(c.bytes, c.mode), c.code) << c.what;
        EXPECT_FALSE(store.IsLoaded("QuenmarkEngine")) << c.what;
    }
}

TEST_F(MetadataStoreTest, EveryTruncationAndEveryChangedByteIsRefused) {
    // The sizes run from 0, an empty image, to one byte less than the whole.
    for (size_t size = 0; size < good.size(); ++size) {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(size));
        EXPECT_EQ(Load(truncated), "BAD_IMAGE_FORMAT") << "cut to " << size << " bytes";
    }
    for (size_t i = 0; i < good.size(); ++i) {
        auto changed = good;
        // Flipping the lowest bit gives a different value for any byte, for example 0x41 becomes
        // 0x40. The code may depend on which byte is hit, so the test asks only that it is not
        // "OK".
        changed[i] ^= 0x01;
        EXPECT_NE(Load(changed), "OK") << "byte " << i << " changed";
    }
    EXPECT_FALSE(store.IsLoaded("QuenmarkEngine"));
    // The store that refused all those images still takes the intact one, so refusals do not block
    // a later load.
    EXPECT_EQ(Load(good), "OK");
}

TEST_F(MetadataStoreTest, SecondLoadOfAnAssemblyIsAlreadyLoadedButABadImageStillSaysWhy) {
    ASSERT_EQ(Load(good), "OK");
    EXPECT_EQ(Load(good), "ALREADY_LOADED");
    // QuenmarkEngine is loaded by now, yet the wrong build and the bad mode are still reported.
    // Both checks must therefore come before the one for a repeated load.
    EXPECT_EQ(Load(MetadataImage::Write("QuenmarkEngine", "1.0.0+bbbb")), "BUILD_MISMATCH");
    EXPECT_EQ(Load(good, static_cast<HomologousImageMode>(5)), "INVALID_HOMOLOGOUS_MODE");
    EXPECT_TRUE(store.IsLoaded("QuenmarkEngine"));
}

TEST_F(MetadataStoreTest, AfterClearingEveryAssemblyLoadsAsTheFirstTime) {
    ASSERT_EQ(Load(good), "OK");
    store.Clear();
    EXPECT_FALSE(store.IsLoaded("QuenmarkEngine"));
    // "OK" here also shows that clearing keeps the build identifier and the accepted names, since
    // nothing sets them again.
    EXPECT_EQ(Load(good), "OK");
    EXPECT_EQ(Load(good), "ALREADY_LOADED");
}

TEST(MetadataImageTest, ReadGivesBackWhatWasWritten) {
    MetadataImage image;
    // No store takes part, so the name and build identifier need not match any list; the fields
    // are looked at only if Read succeeded.
    ASSERT_EQ(MetadataImage::Read(MetadataImage::Write("QuenmarkShareLib", "1.0.0+0123"), image),
              LoadImageErrorCode::OK);
    EXPECT_EQ(image.assemblyName, "QuenmarkShareLib");
    EXPECT_EQ(image.buildId, "1.0.0+0123");
}

// The images the build wrote into the game's streaming assets are this build's and load in order.
TEST(RuntimeApiTest, TheBuildsMetadataFilesLoadOnceEach) {
    std::vector<std::string> expected = {"QuenmarkEngine", "QuenmarkRuntime", "QuenmarkResources",
                                         "QuenmarkShareLib", "QuenmarkLauncher"};
    ASSERT_EQ(RuntimeApi::AotAssemblyNames(), expected);
    // Only the six characters "1.0.0+" are compared, because the part after the plus sign belongs
    // to the particular build.
    EXPECT_EQ(RuntimeApi::BuildId().substr(0, 6), "1.0.0+");
    auto folder = runtime_test_files::StreamingAssets() / "AotMetadata" / "1.0.0";
    for (auto& name : expected) {
        auto bytes = ReadBytes(folder / (name + ".aotmeta"));
        EXPECT_STREQ(LoadImageErrorCodeName(
                         RuntimeApi::LoadMetadataForAOTAssembly(bytes, HomologousImageMode::SuperSet)),
                     "OK")
            << name;
        EXPECT_TRUE(RuntimeApi::IsMetadataLoaded(name));
        // The same bytes are given a second time, so only the state kept from the first load can
        // change the answer.
        EXPECT_STREQ(LoadImageErrorCodeName(
                         RuntimeApi::LoadMetadataForAOTAssembly(bytes, HomologousImageMode::SuperSet)),
                     "ALREADY_LOADED")
            << name;
    }
}
