/*
 * Builds the cube, plane and sphere as indexed triangle lists with a normal per vertex, and maps
 * scene names to shapes. Builtin makes all three on its first call and returns references that
 * stay valid until the program ends.
 */
#include "engine/world/Mesh.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <numbers>

namespace engine {

namespace {

// A square of four vertices facing `normal`, with its corners at centre ± u ± v.
void AddQuad(Mesh& mesh, glm::vec3 centre, glm::vec3 u, glm::vec3 v, glm::vec3 normal) {
    // Taken before the corners are added, so the indices point at this quad: a second quad starts
    // at 4 and gets 4, 5, 6, 4, 6, 7.
    auto first = static_cast<uint32_t>(mesh.vertices.size());
    for (glm::vec3 corner : {centre - u - v, centre + u - v, centre + u + v, centre - u + v})
        mesh.vertices.push_back({corner, normal});
    for (uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u})
        mesh.indices.push_back(first + index);
}

// Faces share no corners, giving 24 vertices and 36 indices, so that each face keeps its own flat
// normal.
Mesh MakeCube() {
    Mesh mesh;
    for (int axis = 0; axis < 3; ++axis) {
        for (float side : {-1.0f, 1.0f}) {
            glm::vec3 normal(0), u(0), v(0);
            normal[axis] = side;
            u[(axis + 1) % 3] = 0.5f;
            v[(axis + 2) % 3] = 0.5f;
            AddQuad(mesh, normal * 0.5f, u, v, normal);
        }
    }
    return mesh;
}

Mesh MakePlane() {
    Mesh mesh;
    // u and v are half extents: 5 each way makes the side of 10.
    AddQuad(mesh, glm::vec3(0), {5, 0, 0}, {0, 0, 5}, {0, 1, 0});
    return mesh;
}

Mesh MakeSphere() {
    constexpr int Rings = 16, Segments = 32;
    Mesh mesh;
    for (int ring = 0; ring <= Rings; ++ring) {
        float polar = std::numbers::pi_v<float> * ring / Rings;
        // Runs one past the last segment: the seam's vertices are stored twice, so a ring has 33
        // and the indices need no wrap-around.
        for (int segment = 0; segment <= Segments; ++segment) {
            float around = 2 * std::numbers::pi_v<float> * segment / Segments;
            glm::vec3 normal(std::sin(polar) * std::cos(around), std::cos(polar),
                             std::sin(polar) * std::sin(around));
            mesh.vertices.push_back({normal * 0.5f, normal});
        }
    }
    for (int ring = 0; ring < Rings; ++ring) {
        for (int segment = 0; segment < Segments; ++segment) {
            // b lies directly below a on the next ring: ring 1, segment 2 gives a = 35 and b = 68.
            uint32_t a = ring * (Segments + 1) + segment, b = a + Segments + 1;
            for (uint32_t index : {a, b, a + 1, a + 1, b, b + 1})
                mesh.indices.push_back(index);
        }
    }
    return mesh;
}

} // namespace

const Mesh& Mesh::Builtin(MeshShape shape) {
    static const Mesh cube = MakeCube(), plane = MakePlane(), sphere = MakeSphere();
    switch (shape) {
    case MeshShape::Cube:
        return cube;
    case MeshShape::Plane:
        return plane;
    case MeshShape::Sphere:
        break;
    }
    return sphere;
}

// Names are matched exactly, including case.
std::optional<MeshShape> Mesh::ShapeNamed(const std::string& name) {
    if (name == "cube")
        return MeshShape::Cube;
    if (name == "plane")
        return MeshShape::Plane;
    if (name == "sphere")
        return MeshShape::Sphere;
    return std::nullopt;
}

} // namespace engine
