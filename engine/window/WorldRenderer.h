#pragma once

#include "engine/world/Mesh.h"

#include <array>
#include <cstdint>

namespace engine {

// Draws the loaded scene's MeshRenderers from its first active Camera with OpenGL 3.3 core: every
// active light is a directional light along its object's forward direction (diffuse term, its
// intensity times its colour), plus the scene's ambient intensity times AmbientColor. Colours are
// mapped to the screen with 1 - exp(-c), so bright light saturates smoothly and more light is
// always brighter. Without a camera it only clears the screen. Needs a current GL context.
class WorldRenderer {
public:
    static constexpr float AmbientColor[3] = {0.2f, 0.22f, 0.26f};
    static constexpr float NoCameraColor[3] = {0.11f, 0.12f, 0.14f};
    static constexpr int MaxLights = 8;

    WorldRenderer();
    ~WorldRenderer();
    WorldRenderer(const WorldRenderer&) = delete;
    WorldRenderer& operator=(const WorldRenderer&) = delete;

    // Clears the viewport of width x height pixels and draws the world into it.
    void Draw(int width, int height);

    // A hash of everything Draw would show: cameras, meshes, lights, the ambient intensity. Equal
    // fingerprints draw the same picture.
    static uint64_t Fingerprint();

private:
    struct GpuMesh {
        uint32_t vertexArray = 0;
        uint32_t buffers[2] = {};
        int indexCount = 0;
    };

    uint32_t m_program = 0;
    std::array<GpuMesh, 3> m_meshes{};
};

} // namespace engine
