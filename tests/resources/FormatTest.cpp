/*
 * Checks the formats that packing and downloading share, without any server: content hashes, the
 * names allowed for files and versions, the manifest's JSON and the output of the packing tool.
 * Each layer rests on the one before, as a manifest lists checked names with their hashes and the
 * tool writes such a manifest. The tool runs as a separate process, and its manifest is read back
 * through PackageManifest::FromJson, so writer and reader are tested against each other.
 */
#include "resources/ContentHash.h"
#include "resources/PackageBuilder.h"
#include "resources/PackageManifest.h"
#include "resources/PackageNames.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace resources;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

TEST(ContentHashTest, MatchesXxh3AndRoundTripsThroughHex) {
    // The reference comes straight from the xxHash library; 8 is the length of the text in bytes,
    // without the closing NUL.
    XXH128_hash_t reference = XXH3_128bits("quenmark", 8);
    ContentHash hash = ContentHash::Of("quenmark");
    EXPECT_EQ(hash.high, reference.high64);
    EXPECT_EQ(hash.low, reference.low64);
    std::string hex = hash.ToHex();
    // 128 bits at four bits per digit make 32 digits. Leading zeros have to be kept, or FromHex
    // would refuse the text as too short.
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(ContentHash::FromHex(hex), hash);
    EXPECT_FALSE(ContentHash::FromHex(hex.substr(1)));
    // Has the right length, so it can only be refused for its last character, which is no hex
    // digit.
    EXPECT_FALSE(ContentHash::FromHex(std::string(31, '0') + "g"));

    // Feeding the text in two pieces must give the same hash as feeding it whole, since a file's
    // content may be hashed piece by piece.
    ContentHasher streamed;
    streamed.Update("quen", 4);
    streamed.Update("mark", 4);
    EXPECT_EQ(streamed.Digest(), hash);
}

TEST(PackageNamesTest, FileNamesThatWouldLeaveTheCacheAreRefused) {
    // The name is a std::string so that it can hold a NUL. The case with one passes its length of
    // 3, as the text would otherwise end after the "a" and be accepted.
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"a.bundle", true},
        {"textures/ui/atlas 1.png", true},
        {"..", false},
        {"../escape", false},
        {"a/../../escape", false},
        {"a/./b", false},
        {"/etc/passwd", false},
        {"a//b", false},
        {"a/", false},
        {"a\\..\\b", false},
        {"C:evil", false},
        {std::string("a\0b", 3), false},
        {"line\nbreak", false},
        {"", false},
        {std::string(256, 'x'), false},
    };
    for (auto& test : cases)
        EXPECT_EQ(PackageNames::CheckFileName(test.name).IsOk(), test.accepted) << "'" << test.name << "'";
}

TEST(PackageNamesTest, VersionTextsAndUrlPaths) {
    EXPECT_TRUE(PackageNames::CheckVersion("1.2.3-beta+7"));
    // The version becomes part of a file name, as the manifest name below shows, so separators,
    // blanks and line breaks have to be refused.
    for (std::string bad : {"", "..", "1/2", "1 2", "v\n"})
        EXPECT_FALSE(PackageNames::CheckVersion(bad)) << bad;
    EXPECT_EQ(PackageNames::ManifestFile("Main", "1.0"), "PackageManifest_Main_1.0.json");
    // The slash stays because it separates path segments, while the space and the '#' are escaped.
    // A bare '#' would start the fragment and cut the path short.
    EXPECT_EQ(PackageNames::UrlPath("ui/atlas 1#.png"), "ui/atlas%201%23.png");
}

TEST(PackageManifestTest, RoundTripsThroughJson) {
    // The second file is empty, so it checks that a size of 0 survives the round trip and adds
    // nothing to the total of 12.
    PackageManifest manifest{
        "Main", "7", {{"a/b.bundle", 12, ContentHash::Of("x")}, {"c", 0, ContentHash::Of("")}}};
    PackageManifest read = PackageManifest::FromJson(manifest.ToJson()).Value();
    EXPECT_EQ(read.package, "Main");
    EXPECT_EQ(read.version, "7");
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].name, "a/b.bundle");
    EXPECT_EQ(read.files[0].size, 12);
    EXPECT_EQ(read.files[0].hash, ContentHash::Of("x"));
    EXPECT_EQ(read.TotalBytes(), 12);
}

TEST(ManifestFilesTest, FindsEveryNameAtItsFirstEntryAfterTheTableGrew) {
    ManifestFiles files;
    EXPECT_FALSE(files.Find("a"));
    for (int i = 0; i < 5000; ++i)
        files.push_back({"dir/" + std::to_string(i), i, ContentHash::Of(std::to_string(i))});
    // The same name a second time, now with size 99. Find must go on returning the first entry,
    // the one with size 7.
    files.push_back({"dir/7", 99, ContentHash::Of("second")});
    // The copy is searched as well, since its lookup has to work on its own entries just as the
    // original's does.
    ManifestFiles copy = files;
    for (const ManifestFiles* list : {&files, &copy}) {
        for (int i = 0; i < 5000; ++i) {
            auto found = list->Find("dir/" + std::to_string(i));
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(found->size, i);
            EXPECT_EQ(found->hash, ContentHash::Of(std::to_string(i)));
        }
        // Near misses: one number past the last, the bare folder, the empty name, a number written
        // with an extra zero, and a name without its folder. Names match as exact text only.
        for (std::string missing : {"dir/5000", "dir/", "", "dir/07", "7"})
            EXPECT_FALSE(list->Find(missing)) << missing;
    }
}

TEST(PackageManifestTest, RefusesTheWholeManifestWithAReason) {
    std::string hash = ContentHash::Of("x").ToHex();
    // Puts the entry under test behind a valid one named "ok" of size 1. A reader that kept the
    // good part would therefore be caught, and a second "ok" makes a duplicate.
    auto withFile = [&](const std::string& entry) {
        return R"({"format":1,"package":"Main","version":"1","files":[{"name":"ok","size":1,"hash":")" +
               hash + R"("},)" + entry + "]}";
    };
    struct Case {
        std::string text;
        std::string reason;
    };
    // The large sizes fail for different reasons. 9223372036854775807 is the greatest int64_t and
    // passes as a number, but the total overflows with the 1 byte of "ok". 18446744073709551615
    // does not fit an int64_t at all, so the size itself is refused.
    const Case cases[] = {
        {"not json", "not valid JSON"},
        {R"({"format":2,"package":"Main","version":"1","files":[]})", "format"},
        {withFile(R"({"name":"../../etc/passwd","size":1,"hash":")" + hash + R"("})"), "'..' segment"},
        {withFile(R"({"name":"/tmp/x","size":1,"hash":")" + hash + R"("})"), "absolute path"},
        {withFile(R"({"name":"ok","size":1,"hash":")" + hash + R"("})"), "listed twice"},
        {withFile(R"({"name":"b","size":-1,"hash":")" + hash + R"("})"), "size"},
        {withFile(R"({"name":"b","size":1,"hash":"xyz"})"), "hash"},
        {R"({"format":1,"package":"../x","version":"1","files":[]})", "package name"},
        {withFile(R"({"name":"b","size":9223372036854775807,"hash":")" + hash + R"("})"),
         "add up to more than"},
        {withFile(R"({"name":"b","size":18446744073709551615,"hash":")" + hash + R"("})"), "size"},
        {withFile(R"({"name":"b","size":1.5,"hash":")" + hash + R"("})"), "size"},
        {withFile(R"({"size":1,"hash":")" + hash + R"("})"), "no text field 'name'"},
        {R"({"format":1,"package":"Main","version":"1","files":[]} trailing)", "not valid JSON"},
        {R"({"format":1,"package":"Main","version":"1","files":[})", "not valid JSON"},
        // A refused entry does not hide that the text goes on as no JSON.
        {withFile(R"({"name":"b","size":-1,"hash":")" + hash + R"("}, {)"), "not valid JSON"},
        {withFile(R"({"name":"ok","size":1,"hash":")" + hash + R"("}, tru)"), "not valid JSON"},
        {R"([1, 2])", "not a JSON object"},
        {R"({"format":1,"version":"1","files":[]})", "no text field 'package'"},
        {R"({"format":1,"package":"Main","version":"1"})", "no list 'files'"},
        // The rule broken stays in the message, after the name's control characters.
        {withFile(R"({"name":"a\u0000b","size":1,"hash":")" + hash + R"("})"),
         "('a\\0b') is refused: the name holds a NUL character"},
        {withFile(R"({"name":"a\u001bb","size":1,"hash":")" + hash + R"("})"),
         "('a\\x1Bb') is refused: the name holds a control character"},
    };
    for (auto& test : cases) {
        // Copied first, and read in place from a buffer with room after the text.
        std::string padded = test.text;
        // reserve may provide more than it was asked for, so the room passed on below is worked
        // out from the capacity. It is at least JsonPadding bytes.
        padded.reserve(padded.size() + PackageManifest::JsonPadding);
        // Both ways of reading must refuse the text for the same reason.
        for (auto read : {PackageManifest::FromJson(test.text),
                          PackageManifest::FromJson(padded, padded.capacity() - padded.size())}) {
            EXPECT_FALSE(read) << "accepted: " << test.text;
            EXPECT_NE(read.ErrorMessage().find(test.reason), std::string::npos) << read.ErrorMessage();
        }
    }
}

TEST(PackageManifestTest, EscapesInKeysAndTextsReadAsWhatTheyStandFor) {
    std::string hash = ContentHash::Of("x").ToHex();
    std::string text = R"({ "form\u0061t" : 1 , "package" : "M\u0061in" , "version":"1\u002e2",)"
                       R"( "files" : [ { "n\u0061me" : "sub\/a \"b\".bundle" , "size" : 7 ,)"
                       R"( "h\u0061sh" : "\u0030)" + hash.substr(1) + R"(" } ,)"
                       R"({"name":"plain.bundle","size":1,"hash":")" + hash + R"("}, {"name" : "\u00e9t\u00e9" ,)"
                       R"("size":0,"hash":")" + hash + R"("},{"name":"a","size":1,"hash":")" + hash + R"(" } ] } )";
    auto read = PackageManifest::FromJson(text);
    ASSERT_TRUE(read) << read.ErrorMessage();
    EXPECT_EQ(read.Value().package, "Main");
    EXPECT_EQ(read.Value().version, "1.2");
    ASSERT_EQ(read.Value().files.size(), 4u);
    EXPECT_EQ(read.Value().files[0].name, "sub/a \"b\".bundle");
    EXPECT_EQ(read.Value().files[0].size, 7);
    // Only the first digit was replaced, so the rest must equal the hash made above.
    EXPECT_EQ(read.Value().files[0].hash.ToHex(), "0" + hash.substr(1));
    EXPECT_EQ(read.Value().files[1].name, "plain.bundle");
    EXPECT_EQ(read.Value().files[2].name, "\u00e9t\u00e9");
    EXPECT_EQ(read.Value().files[3].name, "a");
}

class PackToolTest : public ::testing::Test {
protected:
    // Returns the tool's exit code, or -1 if it did not exit normally. Its output and its errors
    // both go into out.txt, which each run overwrites, so a message has to be read before the next
    // call. The arguments go through the shell, where a space separates them.
    int RunPack(const std::string& arguments) {
        const char* bin = std::getenv("QUENMARK_BIN");
        std::string tool = std::string(bin ? bin : "build/bin") + "/quenmark-pack";
        std::string command = tool + " " + arguments + " >" + (dir.Path() / "out.txt").string() + " 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    TempDir dir;
};

TEST_F(PackToolTest, PacksAFolderIntoVersionManifestHashAndContent) {
    WriteFile(dir.Path() / "in/a.bundle", "alpha");
    WriteFile(dir.Path() / "in/sub/b.bundle", "beta!");
    fs::path out = dir.Path() / "out";
    ASSERT_EQ(RunPack("--input " + (dir.Path() / "in").string() + " --output " + out.string() +
                      " --package Main --version 1.0"),
              0)
        << ReadFile(dir.Path() / "out.txt");

    EXPECT_EQ(ReadFile(out / "PackageManifest_Main.version"), "1.0\n");
    std::string manifestText = ReadFile(out / "PackageManifest_Main_1.0.json");
    // The hash covers the manifest's exact bytes, and the hash file ends with a line break just as
    // the version file does.
    EXPECT_EQ(ReadFile(out / "PackageManifest_Main_1.0.hash"), ContentHash::Of(manifestText).ToHex() + "\n");
    PackageManifest manifest = PackageManifest::FromJson(manifestText).Value();
    ASSERT_EQ(manifest.files.size(), 2u);
    // Names are relative to the input folder and keep their subfolder, and the content lands under
    // the same path in the output.
    EXPECT_EQ(manifest.files[1].name, "sub/b.bundle");
    EXPECT_EQ(manifest.files[1].size, 5);
    EXPECT_EQ(manifest.files[1].hash, ContentHash::Of("beta!"));
    EXPECT_EQ(ReadFile(out / "sub/b.bundle"), "beta!");
}

TEST_F(PackToolTest, RefusesBadArgumentsWithAMessage) {
    // Exit code 2 stands for arguments that are incomplete, 1 for complete arguments that the tool
    // cannot carry out.
    EXPECT_EQ(RunPack("--input x"), 2);
    EXPECT_NE(ReadFile(dir.Path() / "out.txt").find("--package"), std::string::npos);
    EXPECT_EQ(RunPack("--input " + dir.Path().string() + "/missing --output " + dir.Path().string() +
                      "/o --package Main --version 1"),
              1);
    EXPECT_NE(ReadFile(dir.Path() / "out.txt").find("is not a folder"), std::string::npos);
    // The output folder lies inside the input folder here too, so the exit code alone would not
    // tell which rule was broken; the message has to speak of the version.
    EXPECT_EQ(RunPack("--input " + dir.Path().string() + " --output " + dir.Path().string() +
                      "/o --package Main --version ../1"),
              1);
    EXPECT_NE(ReadFile(dir.Path() / "out.txt").find("version"), std::string::npos);
}

// Subfolders of the input are packed too, so an output folder inside it would become content of
// the next package.
TEST(PackageBuilderTest, RefusesOutputInsideInput) {
    TempDir dir;
    WriteFile(dir.Path() / "in/a", "a");
    EXPECT_THROW(PackageBuilder::Build(dir.Path() / "in", dir.Path() / "in/out", "Main", "1"),
                 std::runtime_error);
}
