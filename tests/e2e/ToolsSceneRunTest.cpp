// Runs the real player on the side tools' scene as it is, and reads from the trace what the camera
// and the sun did.

#include "tests/support/EngineFixture.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

struct Pose {
    double position[3] = {};
    double rotation[3] = {};
};

// The camera's pose after every frame in which it changed, by frame.
std::map<int, Pose> CameraPoses(const std::string& trace) {
    static const std::regex line(
        R"(TRACE (\d+) Main Camera (position|rotation)=\(([-\d.]+), ([-\d.]+), ([-\d.]+)\))");
    std::map<int, Pose> poses;
    Pose last;
    std::istringstream in(trace);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, line))
            continue;
        int frame = std::stoi(match[1]);
        if (!poses.contains(frame))
            poses[frame] = last;
        double* values = match[2] == "position" ? poses[frame].position : poses[frame].rotation;
        for (int i = 0; i < 3; ++i)
            values[i] = std::stod(match[3 + i]);
        last = poses[frame];
    }
    return poses;
}

// The numbers of "TRACE <frame> <thing> <property>=..." in its last line.
std::vector<double> LastValues(const std::string& trace, const std::string& thing,
                               const std::string& property) {
    std::string key = " " + thing + " " + property + "=";
    auto at = trace.rfind(key);
    if (at == std::string::npos)
        return {};
    std::string text = trace.substr(at + key.size(), trace.find('\n', at) - at - key.size());
    std::vector<double> values;
    static const std::regex number(R"(-?\d+\.\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        values.push_back(std::stod(it->str()));
    return values;
}

class ToolsSceneRunTest : public ::testing::Test {
protected:
    testing_support::ProgramRun RunTools(const std::string& script, const std::filesystem::path& assets,
                                         int maxFrames = 600) {
        WriteFile(m_dir.Path() / "run.script", script);
        return testing_support::RunProgram("quenmark",
                                           {"--scene", "Tools", "--no-start-hook", "--trace", "--assets",
                                            assets.string(), "--data-dir", (m_dir.Path() / "data").string(),
                                            "--script", (m_dir.Path() / "run.script").string(),
                                            "--max-frames", std::to_string(maxFrames)},
                                           m_dir.Path());
    }

    TempDir m_dir;
};

} // namespace

TEST_F(ToolsSceneRunTest, TheCameraFliesWhereItFacesAtItsSpeedsAndTiltsUpToStraightUp) {
    // The look speed is 90 degrees and the move speed 10 (30 with Shift) per second and axis unit, so
    // in every frame that turns and moves, the distance flown is 1/9 (1/3) of the degrees turned, along
    // the heading the frame ends with: this holds whatever the frame times were.
    auto run = RunTools(R"(key-down LeftShift
axis "Mouse X" 1
axis Vertical 1
frames 10
key-up LeftShift
frames 10
axis "Mouse X" 0
axis Vertical 0
axis "Mouse Y" 1
frames 90
quit 0
)",
                        QUENMARK_BUILD_ASSETS_DIR);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto poses = CameraPoses(run.out);
    ASSERT_TRUE(poses.contains(1)) << run.out;
    EXPECT_DOUBLE_EQ(poses[1].position[1], 1.5) << "the scene's start";

    int fast = 0, normal = 0;
    const Pose* before = nullptr;
    for (auto& [frame, pose] : poses) {
        if (before) {
            double turned = pose.rotation[1] - before->rotation[1];
            double dx = pose.position[0] - before->position[0], dz = pose.position[2] - before->position[2];
            double flown = std::hypot(dx, dz);
            if (turned > 0.5 && flown > 0.01) {
                double ratio = flown / turned;
                bool isFast = std::fabs(ratio - 1.0 / 3) < 0.01;
                EXPECT_TRUE(isFast || std::fabs(ratio - 1.0 / 9) < 0.005)
                    << "frame " << frame << ": " << ratio;
                (isFast ? fast : normal)++;
                double heading = pose.rotation[1] * std::numbers::pi / 180;
                EXPECT_NEAR(dx / flown, std::sin(heading), 0.01) << "frame " << frame;
                EXPECT_NEAR(dz / flown, std::cos(heading), 0.01) << "frame " << frame;
                EXPECT_NEAR(pose.position[1], 1.5, 1e-4) << "no climbing without Q or E";
                EXPECT_FALSE(isFast && normal > 0) << "frame " << frame << ": fast after Shift was released";
            }
        }
        before = &pose;
    }
    EXPECT_GE(fast, 8);
    EXPECT_GE(normal, 8);
    // Tilting with the flight on again: the pitch stops at straight up, seen as 270 degrees about x.
    EXPECT_NEAR(poses.rbegin()->second.rotation[0], 270, 1e-4) << run.out;
}

TEST_F(ToolsSceneRunTest, EveryComponentOfTheSceneIsKnownToAHeadlessPlayer) {
    auto run = RunTools("frames 2\nquit 0\n", QUENMARK_BUILD_ASSETS_DIR);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("is not known"), std::string::npos) << run.err;
}

TEST_F(ToolsSceneRunTest, PausedFlightIgnoresTheAxes) {
    auto run = RunTools("key-press F\nframes 2\naxis Vertical 1\naxis \"Mouse X\" 1\nframes 20\nquit 0\n",
                        QUENMARK_BUILD_ASSETS_DIR);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto poses = CameraPoses(run.out);
    EXPECT_EQ(poses.size(), 1u) << "only the first frame shows the camera:\n" << run.out;
}

TEST_F(ToolsSceneRunTest, TheSunTurnedDownGivesTheLightOfTheTable) {
    // Copies of the game's assets with the sun at the elevation of each row.
    TempDir assets;
    std::filesystem::copy(QUENMARK_BUILD_ASSETS_DIR, assets.Path(), std::filesystem::copy_options::recursive);
    auto sceneFile = assets.Path() / "Scenes" / "Tools.scene.json";
    auto scene = nlohmann::json::parse(ReadFile(sceneFile));
    nlohmann::json* sun = nullptr;
    for (auto& object : scene["objects"])
        if (object["name"] == "Sun")
            sun = &object;
    ASSERT_TRUE(sun);
    const double high[4] = {1, 0.96, 0.88, 1}, horizon[4] = {1, 0.55, 0.25, 1}; // the scene's colours

    struct Row {
        double elevation, intensity, weight, ambient;
    };
    for (auto row :
         {Row{0.5, 5.0, 0.0673453, 1.0}, Row{0.05, 3.89153, 1, 1.33933}, Row{0.0, 2.99340, 1, 1.61427},
          Row{-0.05, 2.27416, 0.773781, 1.83444}, Row{-0.1, 1.70563, 0.590490, 2.00848},
          Row{-0.5, 0.150176, 0.03125, 2.48464}, Row{-1.0, 0.1, 0, 2.5}}) {
        SCOPED_TRACE("elevation sine " + std::to_string(row.elevation));
        // Turning about x by a positive angle tilts the forward direction down, towards the ground.
        (*sun)["transform"]["rotation"] = {std::asin(row.elevation) * 180 / std::numbers::pi, -30, 0};
        WriteFile(sceneFile, scene.dump());
        auto run = RunTools("frames 2\nquit 0\n", assets.Path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto intensity = LastValues(run.out, "Sun", "intensity");
        auto color = LastValues(run.out, "Sun", "color");
        auto ambient = LastValues(run.out, "render-settings", "ambient-intensity");
        ASSERT_EQ(intensity.size(), 1u) << run.out;
        ASSERT_EQ(color.size(), 4u) << run.out;
        ASSERT_EQ(ambient.size(), 1u) << run.out;
        EXPECT_NEAR(intensity[0], row.intensity, 3e-4);
        EXPECT_NEAR(ambient[0], row.ambient, 2e-4);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(color[i], high[i] + (horizon[i] - high[i]) * row.weight, 2e-4) << "channel " << i;
    }
}
