/*
 * Renders the scene's meshes with one shader program and hands out a hash that tells whether a new
 * picture is needed. The constructor compiles the program and uploads the built-in shapes once;
 * Draw then reads camera, lights and renderers afresh from SceneManager on each call and keeps
 * nothing of the scene between frames. Fingerprint walks the same components without touching
 * OpenGL, so it can be asked before deciding to draw. Construction, Draw and destruction all need
 * the same GL context to be current.
 */
#include "engine/window/WorldRenderer.h"

#include "engine/core/Log.h"
#include "engine/window/GlFunctions.h"
#include "engine/scene/GameObject.h"
#include "engine/scene/SceneManager.h"
#include "engine/world/Camera.h"
#include "engine/world/Light.h"
#include "engine/world/MeshRenderer.h"
#include "engine/world/RenderSettings.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace {

// Attribute locations 0 and 1 must match the glVertexAttribPointer calls in the constructor.
const char* const VertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
uniform mat4 model;
uniform mat4 viewProjection;
uniform mat3 normalMatrix;
out vec3 worldNormal;
void main() {
    worldNormal = normalMatrix * normal;
    gl_Position = viewProjection * model * vec4(position, 1.0);
}
)";

// The array length 8 must equal MaxLights, since Draw uploads up to that many entries. Light
// directions point away from the light, hence the minus: light going straight down, (0, -1, 0), on
// a normal of (0, 1, 0) gives the full factor 1. A lit channel of 1 reaches the screen as 1 -
// exp(-1), about 0.63.
const char* const FragmentShader = R"(#version 330 core
in vec3 worldNormal;
uniform vec4 albedo;
uniform vec3 ambient;
uniform int lightCount;
uniform vec3 lightDirections[8];
uniform vec3 lightColors[8];
out vec4 fragmentColor;
void main() {
    vec3 n = normalize(worldNormal);
    vec3 light = ambient;
    for (int i = 0; i < lightCount; ++i)
        light += max(dot(n, -lightDirections[i]), 0.0) * lightColors[i];
    vec3 c = albedo.rgb * light;
    fragmentColor = vec4(vec3(1.0) - exp(-c), albedo.a);
}
)";

// A failed compile is logged with at most 1023 characters of the driver's text, and the shader's
// name is returned either way.
GLuint Compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        Log::Error(std::string("The world's shader does not compile: ") + text);
    }
    return shader;
}

GLint Uniform(GLuint program, const char* name) {
    return glGetUniformLocation(program, name);
}

} // namespace

WorldRenderer::WorldRenderer() {
    GLuint vertex = Compile(GL_VERTEX_SHADER, VertexShader);
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, FragmentShader);
    m_program = glCreateProgram();
    glAttachShader(m_program, vertex);
    glAttachShader(m_program, fragment);
    glLinkProgram(m_program);
    // Deleting an attached shader only marks it; GL frees it together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    for (MeshShape shape : {MeshShape::Cube, MeshShape::Plane, MeshShape::Sphere}) {
        const Mesh& mesh = Mesh::Builtin(shape);
        // The enum's value is the slot in m_meshes, here and in Draw, so a new shape needs a
        // larger array and an entry in this loop.
        GpuMesh& gpu = m_meshes[static_cast<size_t>(shape)];
        glGenVertexArrays(1, &gpu.vertexArray);
        glGenBuffers(2, gpu.buffers);
        glBindVertexArray(gpu.vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, gpu.buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(Mesh::Vertex)),
                     mesh.vertices.data(), GL_STATIC_DRAW);
        // The vertex array records this element buffer binding, so it has to be made while the
        // vertex array is bound; Draw then binds only the vertex array.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(uint32_t)),
                     mesh.indices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Mesh::Vertex),
                              reinterpret_cast<void*>(offsetof(Mesh::Vertex, position)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Mesh::Vertex),
                              reinterpret_cast<void*>(offsetof(Mesh::Vertex, normal)));
        gpu.indexCount = static_cast<int>(mesh.indices.size());
    }
    // Unbinding keeps later element buffer bindings from altering the last shape's vertex array.
    glBindVertexArray(0);
}

WorldRenderer::~WorldRenderer() {
    for (auto& gpu : m_meshes) {
        glDeleteBuffers(2, gpu.buffers);
        glDeleteVertexArrays(1, &gpu.vertexArray);
    }
    glDeleteProgram(m_program);
}

void WorldRenderer::Draw(int width, int height) {
    glViewport(0, 0, width, height);
    auto camera = SceneManager::FindFirstActive<Camera>();
    if (!camera) {
        glClearColor(NoCameraColor[0], NoCameraColor[1], NoCameraColor[2], 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    Color clear = camera->backgroundColor;
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The engine's axes are left-handed with z forward, as the camera looks.
    const Transform& eye = camera->transform();
    // The view matrix undoes the camera's pose, leaving out any scale: with an unrotated camera at
    // (0, 0, -10), the world's origin lands at z = 10, in front of it.
    glm::mat4 view =
        glm::inverse(glm::translate(glm::mat4(1), eye.Position()) * glm::mat4_cast(eye.Rotation()));
    // A height of 0 would divide by zero, so the aspect falls back to 1.
    float aspect = height > 0 ? static_cast<float>(width) / height : 1;
    // LH matches the left-handed axes, and NO maps depth to -1..1, OpenGL's default clip range:
    // the near plane goes to -1, the far plane to 1.
    glm::mat4 projection = glm::perspectiveLH_NO(glm::radians(camera->fieldOfView), aspect,
                                                 camera->nearClipPlane, camera->farClipPlane);
    glm::mat4 viewProjection = projection * view;

    glm::vec3 directions[MaxLights], colors[MaxLights];
    int lightCount = 0;
    SceneManager::ForEachActiveComponent([&](Component& component) {
        auto* light = dynamic_cast<Light*>(&component);
        // Lights past the eighth in visiting order are ignored, which also keeps the writes inside
        // the two arrays.
        if (!light || lightCount == MaxLights)
            return;
        directions[lightCount] = light->transform().Forward();
        colors[lightCount] = glm::vec3(light->color.r, light->color.g, light->color.b) * light->intensity;
        ++lightCount;
    });
    glm::vec3 ambient =
        glm::vec3(AmbientColor[0], AmbientColor[1], AmbientColor[2]) * RenderSettings::AmbientIntensity();

    glEnable(GL_DEPTH_TEST);
    // Culling has to stay off because the triangles' winding does not follow their normals: the
    // plane's faces down while its normal points up.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(m_program);
    glUniformMatrix4fv(Uniform(m_program, "viewProjection"), 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform3fv(Uniform(m_program, "ambient"), 1, glm::value_ptr(ambient));
    glUniform1i(Uniform(m_program, "lightCount"), lightCount);
    // With no lights the arrays are uninitialised, so nothing is uploaded and the shader's loop
    // does not run.
    if (lightCount > 0) {
        glUniform3fv(Uniform(m_program, "lightDirections"), lightCount, glm::value_ptr(directions[0]));
        glUniform3fv(Uniform(m_program, "lightColors"), lightCount, glm::value_ptr(colors[0]));
    }
    SceneManager::ForEachActiveComponent([&](Component& component) {
        auto* renderer = dynamic_cast<MeshRenderer*>(&component);
        if (!renderer)
            return;
        const Transform& place = renderer->transform();
        // Read right to left: scale, rotate, then move. A cube corner at x = 0.5 with size 2 goes
        // to 1, and an unrotated object at x = 3 puts it at 4.
        glm::mat4 model = glm::translate(glm::mat4(1), place.Position()) * glm::mat4_cast(place.Rotation()) *
                          glm::scale(glm::mat4(1), renderer->size);
        // The inverse transpose keeps normals perpendicular to surfaces under uneven sizes; the
        // lengths it changes are restored by normalize in the fragment shader.
        glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(model)));
        Color color = renderer->material ? renderer->material->color : Color::White();
        glUniformMatrix4fv(Uniform(m_program, "model"), 1, GL_FALSE, glm::value_ptr(model));
        glUniformMatrix3fv(Uniform(m_program, "normalMatrix"), 1, GL_FALSE, glm::value_ptr(normalMatrix));
        glUniform4f(Uniform(m_program, "albedo"), color.r, color.g, color.b, color.a);
        const GpuMesh& gpu = m_meshes[static_cast<size_t>(renderer->mesh)];
        glBindVertexArray(gpu.vertexArray);
        glDrawElements(GL_TRIANGLES, gpu.indexCount, GL_UNSIGNED_INT, nullptr);
    });
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
}

// Flattens the scene into a list of floats and hashes their bytes. Whatever Draw newly reads from
// a component must be added here too, or a change of it alone would not alter the hash.
uint64_t WorldRenderer::Fingerprint() {
    std::vector<float> shown;
    auto add = [&](std::initializer_list<float> values) { shown.insert(shown.end(), values); };
    auto addPlace = [&](const Transform& place) {
        auto position = place.Position();
        auto rotation = place.Rotation();
        add({position.x, position.y, position.z, rotation.w, rotation.x, rotation.y, rotation.z});
    };
    add({RenderSettings::AmbientIntensity()});
    // Each record is a pose of seven floats, then a tag (1 camera, 2 light, 3 mesh) and the
    // fields, so different kinds of component do not read alike. Cameras and lights that Draw
    // passes over are included as well, which costs at most a needless redraw.
    SceneManager::ForEachActiveComponent([&](Component& component) {
        if (auto* camera = dynamic_cast<Camera*>(&component)) {
            addPlace(camera->transform());
            Color clear = camera->backgroundColor;
            add({1, camera->fieldOfView, camera->nearClipPlane, camera->farClipPlane, clear.r, clear.g,
                 clear.b});
        } else if (auto* light = dynamic_cast<Light*>(&component)) {
            addPlace(light->transform());
            add({2, light->intensity, light->color.r, light->color.g, light->color.b});
        } else if (auto* renderer = dynamic_cast<MeshRenderer*>(&component)) {
            addPlace(renderer->transform());
            Color color = renderer->material ? renderer->material->color : Color::White();
            add({3, static_cast<float>(renderer->mesh), renderer->size.x, renderer->size.y, renderer->size.z,
                 color.r, color.g, color.b, color.a});
        }
    });
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(shown.data()), shown.size() * sizeof(float)));
}

} // namespace engine
