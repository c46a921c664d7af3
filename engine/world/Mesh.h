#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// The built-in shapes a MeshRenderer draws, centred on their object: a cube of side 1, a plane of
// 10 x 10 lying in x and z and facing up, a sphere of diameter 1.
enum class MeshShape { Cube, Plane, Sphere };

struct Mesh {
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal;
    };
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices; // triangles

    static const Mesh& Builtin(MeshShape shape);
    // "cube", "plane" or "sphere"; nothing for another name.
    static std::optional<MeshShape> ShapeNamed(const std::string& name);
};

} // namespace engine
