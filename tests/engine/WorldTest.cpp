/*
 * Checks transforms, keyboard and axis input, key codes, textures read from PNG files and scenes
 * loaded from JSON. The transform tests compare directions and positions worked out by hand. Input
 * is shared static state, so its fixture resets it around each test and steps it one frame at a
 * time. The asset tests write their files into the fixture's folders, load them, and read the
 * outcome from the returned object and the captured log.
 */
#include "engine/scene/SceneManager.h"
#include "engine/scene/Transform.h"
#include "engine/world/Input.h"
#include "engine/world/Texture2D.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EngineFixture.h"

#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include "tests/support/VectorAssertions.h"

using namespace engine;
using testing_support::Near;
using testing_support::WriteFile;

namespace {

// ---- Transform ---------------------------------------------------------------------------------

TEST(TransformTest, TurnsFollowTheEnginesLeftHandedAxes) {
    struct Case {
        const char* what;
        glm::quat rotation;
        // All three are compared because one alone can miss a turn: a roll about z leaves forward
        // at (0, 0, 1).
        glm::vec3 forward, right, up;
    };
    const Case cases[] = {
        {"no turn", {1, 0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"90 about up turns forward to the right",
         Transform::AngleAxis(90, {0, 1, 0}),
         {1, 0, 0},
         {0, 0, -1},
         {0, 1, 0}},
        {"90 about left tilts forward up",
         Transform::AngleAxis(90, {-1, 0, 0}),
         {0, 1, 0},
         {1, 0, 0},
         {0, 0, -1}},
        {"euler x 90 looks down", Transform::Euler({90, 0, 0}), {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"euler z 90 rolls right to up", Transform::Euler({0, 0, 90}), {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    };
    GameObject object;
    for (auto& c : cases) {
        object.transform().SetLocalRotation(c.rotation);
        EXPECT_TRUE(Near(object.transform().Forward(), c.forward)) << c.what;
        EXPECT_TRUE(Near(object.transform().Right(), c.right)) << c.what;
        EXPECT_TRUE(Near(object.transform().Up(), c.up)) << c.what;
    }
}

TEST(TransformTest, EulerAnglesComeBackAsTheyWereSetWithin0To360) {
    const glm::vec3 cases[] = {{10, 20, 30}, {-30, 200, 5}, {89, 45, 0},
                               {0, 359, 0},  {90, 30, 0},   {-90, 0, 0}};
    for (auto degrees : cases) {
        auto back = Transform::ToEulerAngles(Transform::Euler(degrees));
        // Angles come back within 0 to 360, so the expected ones are brought there too: -30
        // becomes 330 and 200 stays 200.
        auto wrapped = glm::mod(degrees + 360.0f, 360.0f);
        EXPECT_TRUE(glm::all(glm::epsilonEqual(back, wrapped, 1e-2f)) ||
                    // Straight up or down, only the sum of the y and z turns is defined.
                    std::abs(std::abs(degrees.x) - 90) < 1e-3f)
            << degrees.x << " " << degrees.y << " " << degrees.z;
        // Whatever angles came back, they must build the same orientation, also at x = 90 or -90.
        // Forward and up together fix it; comparing quaternions would not do, since q and -q are
        // the same turn.
        auto rebuilt = Transform::Euler(back);
        EXPECT_TRUE(
            Near(rebuilt * glm::vec3(0, 0, 1), Transform::Euler(degrees) * glm::vec3(0, 0, 1), 1e-4f));
        EXPECT_TRUE(
            Near(rebuilt * glm::vec3(0, 1, 0), Transform::Euler(degrees) * glm::vec3(0, 1, 0), 1e-4f));
    }
}

TEST(TransformTest, TranslateAndRotateInSelfOrWorldSpace) {
    GameObject object;
    auto& transform = object.transform();
    transform.SetLocalEulerAngles({0, 90, 0});
    transform.Translate({0, 0, 2});
    EXPECT_TRUE(Near(transform.Position(), {2, 0, 0})) << "its own forward is the world's right";
    transform.Translate({0, 0, 2}, Space::World);
    EXPECT_TRUE(Near(transform.Position(), {2, 0, 2}));

    transform.SetLocalEulerAngles({0, 90, 0});
    transform.Rotate({-90, 0, 0}); // tilt up about its own right axis (world -z)
    EXPECT_TRUE(Near(transform.Forward(), {0, 1, 0}));
    transform.SetLocalEulerAngles({0, 90, 0});
    // Forward already lies along the world's x axis, so this turn leaves it in place and takes up
    // from (0, 1, 0) to (0, 0, -1).
    transform.Rotate({-90, 0, 0}, Space::World); // tilt about the world's right axis
    EXPECT_TRUE(Near(transform.Forward(), {1, 0, 0}));
    EXPECT_TRUE(Near(transform.Up(), {0, 0, -1}));
}

TEST(TransformTest, AChildMovesAndTurnsWithItsParent) {
    auto parent = std::make_shared<GameObject>("Parent");
    auto child = std::make_shared<GameObject>("Child");
    ASSERT_TRUE(child->transform().SetParent(&parent->transform()));
    parent->transform().SetLocalPosition({10, 0, 0});
    parent->transform().SetLocalEulerAngles({0, 90, 0});
    child->transform().SetLocalPosition({0, 0, 1});

    // The parent's turn takes the child's offset (0, 0, 1) to (1, 0, 0); adding (10, 0, 0) gives
    // (11, 0, 0).
    EXPECT_TRUE(Near(child->transform().Position(), {11, 0, 0}));
    EXPECT_TRUE(Near(child->transform().Forward(), {1, 0, 0}));

    // The world position is stored as a local one: (10, 5, 0) less (10, 0, 0) is (0, 5, 0), which
    // undoing a turn about y leaves alone.
    child->transform().SetPosition({10, 5, 0});
    EXPECT_TRUE(Near(child->transform().LocalPosition(), {0, 5, 0}));
    child->transform().SetRotation(glm::quat(1, 0, 0, 0));
    EXPECT_TRUE(Near(child->transform().Forward(), {0, 0, 1}));
    // To face the world's forward under a parent turned by 90, the child needs -90, read back as
    // 270.
    EXPECT_TRUE(Near(child->transform().LocalEulerAngles(), {0, 270, 0}, 1e-3f));

    // A refused parent returns false and changes nothing, as the null parent below shows. In a
    // loop there would be no root from which to work out world positions.
    EXPECT_FALSE(parent->transform().SetParent(&child->transform())) << "a loop";
    EXPECT_FALSE(parent->transform().SetParent(&parent->transform()));
    EXPECT_EQ(parent->transform().Parent(), nullptr);

    parent->Destroy();
    // The child outlives its parent and must not keep pointing at it. With no parent, world and
    // local position are the same.
    EXPECT_EQ(child->transform().Parent(), nullptr);
    EXPECT_TRUE(Near(child->transform().Position(), child->transform().LocalPosition()));
}

// ---- Input -------------------------------------------------------------------------------------

class InputTest : public testing::Test {
protected:
    void SetUp() override { Input::Reset(); }
    void TearDown() override { Input::Reset(); }

    struct KeyState {
        bool held, down, up;
        bool operator==(const KeyState&) const = default;
    };
    // Each call starts a new frame, so a second key in the same frame has to be read from Input
    // directly.
    static KeyState Frame(KeyCode key) {
        Input::BeginFrame();
        return {Input::GetKey(key), Input::GetKeyDown(key), Input::GetKeyUp(key)};
    }
};

TEST_F(InputTest, AKeyGoesDownForOneFrameIsHeldThenGoesUpForOneFrame) {
    Input::PressKey(KeyCode::F);
    EXPECT_FALSE(Input::GetKey(KeyCode::F)) << "a press is seen from the next frame on";
    EXPECT_EQ(Frame(KeyCode::F), (KeyState{true, true, false}));
    EXPECT_EQ(Frame(KeyCode::F), (KeyState{true, false, false}));
    Input::PressKey(KeyCode::F);
    EXPECT_EQ(Frame(KeyCode::F), (KeyState{true, false, false})) << "pressing a held key changes nothing";
    Input::ReleaseKey(KeyCode::F);
    EXPECT_EQ(Frame(KeyCode::F), (KeyState{false, false, true}));
    EXPECT_EQ(Frame(KeyCode::F), (KeyState{false, false, false}));
}

TEST_F(InputTest, APressAndReleaseBetweenTwoFramesAreSeenOverTwoFrames) {
    Input::PressKey(KeyCode::Q);
    Input::ReleaseKey(KeyCode::Q);
    Input::PressKey(KeyCode::E);
    // Taking Q's press and release in one frame would lose the tap, so the release waits for the
    // second frame, while E's press is taken in the first.
    EXPECT_EQ(Frame(KeyCode::Q), (KeyState{true, true, false}));
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::E)) << "other keys go on in the same frame";
    EXPECT_EQ(Frame(KeyCode::Q), (KeyState{false, false, true}));
    EXPECT_TRUE(Input::GetKey(KeyCode::E));
}

TEST_F(InputTest, AxesKeepTheirValueAndMovementAxesStayWithinOne) {
    EXPECT_EQ(Input::GetAxis("Mouse X"), 0.0f);
    Input::SetAxis("Mouse X", 7.5f);
    Input::SetAxis("Vertical", 3);
    Input::SetAxis("Horizontal", -2);
    Input::BeginFrame();
    EXPECT_EQ(Input::GetAxis("Mouse X"), 7.5f);
    EXPECT_EQ(Input::GetAxis("Vertical"), 1.0f);
    EXPECT_EQ(Input::GetAxis("Horizontal"), -1.0f);
    // Caught by hand because the message is checked as well: it has to name the axis asked for and
    // list the known ones.
    try {
        Input::GetAxis("Mouse Z");
        ADD_FAILURE() << "an unknown axis is an error";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("'Mouse Z' is not set up; the axes are \"Horizontal\""),
                  std::string::npos)
            << error.what();
    }
}

TEST(KeyCodeTest, NamesAndCodesMatchTheEnginesKeyCodes) {
    // Letters have the ASCII codes of their lower-case forms: 'f' is 102.
    EXPECT_EQ(static_cast<int>(KeyCode::F), 102);
    EXPECT_EQ(static_cast<int>(KeyCode::Q), 113);
    EXPECT_EQ(static_cast<int>(KeyCode::E), 101);
    EXPECT_EQ(static_cast<int>(KeyCode::LeftShift), 304);
    EXPECT_EQ(static_cast<int>(KeyCode::RightShift), 303);
    EXPECT_EQ(static_cast<int>(KeyCode::LeftControl), 306);
    EXPECT_EQ(static_cast<int>(KeyCode::RightControl), 305);
    // Names are matched without regard to case but as a whole: "Shift" could be the left or the
    // right key and gives nothing.
    EXPECT_EQ(ParseKeyCode("leftshift"), KeyCode::LeftShift);
    EXPECT_EQ(ParseKeyCode("f"), KeyCode::F);
    EXPECT_EQ(ParseKeyCode("F12"), KeyCode::F12);
    EXPECT_EQ(ParseKeyCode("Alpha3"), KeyCode::Alpha3);
    EXPECT_EQ(ParseKeyCode("Shift"), std::nullopt);
    EXPECT_EQ(KeyCodeName(KeyCode::RightControl), "RightControl");
}

// ---- Textures and scene files --------------------------------------------------------------------

class WorldAssetTest : public testing_support::EngineFixture {
protected:
    // A w x h PNG whose pixel (x, y) is (x * 10, y * 10, 200, 255).
    void WritePng(const std::filesystem::path& file, int w, int h) {
        // The steps of 10 let a pixel tell its position. They fit a byte up to index 25 (250);
        // index 26 would wrap to 4.
        std::vector<uint8_t> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.insert(pixels.end(), {uint8_t(x * 10), uint8_t(y * 10), 200, 255});
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGBA;
        std::filesystem::create_directories(file.parent_path());
        // The row stride of 0 tells libpng that the rows are packed without gaps, as they are in
        // the vector.
        ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr))
            << image.message;
    }
};

TEST_F(WorldAssetTest, APngUnderTheAssetsIsReadOnceAndShared) {
    WritePng(assetsDir / "Textures" / "Grid.png", 3, 2);
    auto texture = Texture2D::LoadAsset("Textures/Grid.png");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->Width(), 3);
    EXPECT_EQ(texture->Height(), 2);
    EXPECT_EQ(texture->Name(), "Grid");
    // Row 1 counted from the top was written with green 10. Counted from the bottom, it would be
    // the top row, with green 0.
    auto pixel = texture->GetPixel(2, 1);
    EXPECT_FLOAT_EQ(pixel.r, 20 / 255.0f);
    EXPECT_FLOAT_EQ(pixel.g, 10 / 255.0f);
    EXPECT_FLOAT_EQ(pixel.b, 200 / 255.0f);
    // Another spelling of the path has to lead to the same texture object, not to a second copy.
    EXPECT_EQ(Texture2D::LoadAsset("Textures/./Grid.png"), texture);
}

TEST_F(WorldAssetTest, ATextureThatCannotBeReadIsAnErrorNamingIt) {
    WriteFile(assetsDir / "Textures" / "Broken.png", "not a png");
    // Lies outside the assets folder. The message expected for it speaks of the path, not of a
    // failure to read the image.
    WriteFile(dataDir / "Outside.png", "x");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"Textures/Broken.png", "Texture 'Textures/Broken.png' not loaded: cannot read the image "},
        {"Textures/Missing.png", "Texture 'Textures/Missing.png' not loaded: cannot read the image "},
        {"../data/Outside.png", "a texture is named by a relative path inside the assets folder"},
        {(dataDir / "Outside.png").string(),
         "a texture is named by a relative path inside the assets folder"},
        {"", "a texture is named by a relative path inside the assets folder"},
    };
    for (auto& c : cases) {
        log.Clear();
        EXPECT_EQ(Texture2D::LoadAsset(c.path), nullptr) << c.path;
        auto errors = log.MessagesAt(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u) << c.path;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

// A PNG of w x h pixels whose data chunk is empty: its header reads, its pixels do not.
std::string PngHeader(uint32_t w, uint32_t h) {
    // Puts the highest byte first, as PNG stores its numbers: 60000 gives 00 00 EA 60.
    auto bigEndian = [](uint32_t value) {
        std::string bytes;
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>(value >> shift);
        return bytes;
    };
    // A PNG chunk is length, type, data and checksum. The length leaves out the 4 letters of the
    // type, so "IDAT" alone gives 0, while the checksum covers type and data. An input shorter
    // than 4 would make the subtraction wrap.
    auto chunk = [&](const std::string& typeAndData) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                          static_cast<uInt>(typeAndData.size()));
        return bigEndian(static_cast<uint32_t>(typeAndData.size() - 4)) + typeAndData +
               bigEndian(static_cast<uint32_t>(crc));
    };
    // The length of 5 is given because the literal holds zero bytes, and a plain conversion to
    // std::string would stop at the first.
    std::string header = "IHDR" + bigEndian(w) + bigEndian(h) + std::string("\x08\x06\x00\x00\x00", 5);
    return "\x89PNG\r\n\x1a\n" + chunk(header) + chunk("IDAT") + chunk("IEND");
}

TEST_F(WorldAssetTest, AnImageTooLargeIsRefusedBeforeItsPixelsAreAllocated) {
    WriteFile(assetsDir / "Textures" / "Huge.png", PngHeader(60000, 60000));
    // 8192 x 8193 is 67117056 pixels, one row more than the 67108864 allowed.
    WriteFile(assetsDir / "Textures" / "JustOver.png", PngHeader(8192, 8193));
    // With the address space capped at 4 GiB, an allocation for 14.4 GB would throw instead of failing
    // politely (the sanitizers reserve more than that, so they go without the cap).
    auto result = testing_support::ChildProcess::Run([] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // This also lowers the hard limit, which a process without privileges cannot raise again,
        // so it has to happen in a child.
        rlimit limit{4ull << 30, 4ull << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        std::string errors;
        for (const char* file : {"Textures/Huge.png", "Textures/JustOver.png"})
            errors += Texture2D::LoadAsset(file) ? std::string("loaded ") + file : "";
        return errors;
    });
    EXPECT_EQ(result, "");
    // Loaded again in this process because the child's messages do not reach this log, hence the
    // single error.
    EXPECT_EQ(Texture2D::LoadAsset("Textures/Huge.png"), nullptr);
    auto errors = log.MessagesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Texture 'Textures/Huge.png' not loaded: cannot read the image "),
              std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("60000 x 60000 pixels, more than the 67108864"), std::string::npos) << errors[0];
}

TEST_F(WorldAssetTest, SceneFilesPlaceObjectsUnderTheirParents) {
    // Camera stands before its parent in the file, so parents have to be looked up once all
    // objects exist.
    WriteFile(SceneManager::SceneFilePath("World"), R"({"objects": [
        {"name": "Camera", "transform": {"position": [0, 0, 1], "rotation": [0, 90, 0], "parent": "Rig"}},
        {"name": "Rig", "transform": {"position": [5, 2, 0]}}
    ]})");
    ASSERT_TRUE(SceneManager::LoadSceneNow("World"));
    auto& camera = SceneManager::Objects()[0]->transform();
    // Positions in the file are local: (5, 2, 0) from Rig plus (0, 0, 1) gives (5, 2, 1).
    EXPECT_TRUE(Near(camera.Position(), {5, 2, 1}));
    EXPECT_TRUE(Near(camera.Forward(), {1, 0, 0}));
    EXPECT_EQ(camera.Parent(), &SceneManager::Objects()[1]->transform());
}

TEST_F(WorldAssetTest, AFaultyTransformInASceneFileSaysWhatIsWrong) {
    struct Case {
        const char* objects;
        const char* message;
    };
    // In the last case A gets B as its parent first, which is still valid; the loop arises when B
    // asks for A, so the message names B.
    const Case cases[] = {
        {R"({"name": "A", "transform": {"position": [1, 2]}})",
         "the position of 'A' is written [x, y, z], not [1,2]"},
        {R"({"name": "A", "transform": {"rotation": "up"}})", "the rotation of 'A' is written [x, y, z]"},
        {R"({"name": "A", "transform": {"parent": "Nobody"}})",
         "the parent 'Nobody' of 'A' is not in the scene"},
        {R"({"name": "A", "transform": {"parent": "B"}}, {"name": "B", "transform": {"parent": "A"}})",
         "'B' cannot have 'A' as its parent: that would make a loop"},
    };
    for (auto& c : cases) {
        log.Clear();
        WriteFile(SceneManager::SceneFilePath("Faulty"), std::string(R"({"objects": [)") + c.objects + "]}");
        EXPECT_FALSE(SceneManager::LoadSceneNow("Faulty")) << c.objects;
        auto errors = log.MessagesAt(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

} // namespace
