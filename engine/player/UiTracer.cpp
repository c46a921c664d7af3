/*
 * Takes a snapshot of the UI and one of the world at the end of a frame and prints how each
 * differs from the one kept from the call before. Values are compared as printed text, so a
 * movement too small for the fourth decimal gives no line. The new snapshots then replace the old
 * ones, which start out empty.
 */
#include "engine/player/UiTracer.h"

#include "engine/core/Time.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/UiSystem.h"
#include "engine/world/Light.h"
#include "engine/world/RenderSettings.h"

#include <cmath>
#include <map>

namespace engine {

namespace {

// Keeps a value on one line of the trace. The backslash is doubled so that a real line break and a
// typed \n stay distinct.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\r')
            escaped += "\\r";
        else if (c == '\t')
            escaped += "\\t";
        else
            escaped += c;
    }
    return escaped;
}

// Seen with 4 decimals; a value that rounds to zero is 0.0000, never -0.0000.
std::string Number(float value) {
    // Without this, -0.00004 would print as -0.0000 and count as a change from 0.0000.
    if (std::fabs(value) < 0.00005f)
        value = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

template <typename... Values> std::string Tuple(Values... values) {
    std::string text = "(";
    ((text += Number(values) + ", "), ...);
    // Cuts the separator after the last value: "(1.0000, 2.0000, " becomes "(1.0000, 2.0000"
    // before the bracket is closed.
    text.resize(text.size() - 2);
    return text + ")";
}

// NAME for the first of a name, NAME#N for the N-th after it, as scripts address them.
std::string Numbered(std::map<std::string, int>& seen, const std::string& name) {
    // A new name starts at 0, so three elements called Row become Row, Row#1 and Row#2.
    int index = seen[name]++;
    return index == 0 ? name : name + "#" + std::to_string(index);
}

TraceSnapshot UiNow() {
    TraceSnapshot snapshot;
    // Shared by all the roots, so the numbering runs on from one document to the next.
    std::map<std::string, int> seen;
    for (auto& root : ui::UiSystem::DocumentRoots()) {
        root->Walk([&](ui::VisualElement& element) {
            if (element.Name().empty())
                return;
            snapshot.Begin(Numbered(seen, element.Name()));
            if (auto text = element.ShownText())
                snapshot.Add("text", Escaped(*text));
            if (auto value = element.ShownValue())
                snapshot.Add("value", Escaped(*value));
            snapshot.Add("enabled", element.EnabledInHierarchy() ? "true" : "false");
            snapshot.Add("display", element.Display() == ui::DisplayStyle::Flex ? "flex" : "none");
        });
    }
    return snapshot;
}

TraceSnapshot WorldNow() {
    TraceSnapshot snapshot;
    std::map<std::string, int> seen;
    for (auto& object : SceneManager::Objects()) {
        // A destroyed object still in the list is left out, so the trace reports it as removed.
        if (object->Name().empty() || object->IsDestroyed())
            continue;
        snapshot.Begin(Numbered(seen, object->Name()));
        auto position = object->transform().Position();
        auto rotation = object->transform().EulerAngles();
        snapshot.Add("position", Tuple(position.x, position.y, position.z));
        snapshot.Add("rotation", Tuple(rotation.x, rotation.y, rotation.z));
        if (auto light = object->GetComponent<Light>()) {
            snapshot.Add("intensity", Number(light->intensity));
            auto color = light->color;
            snapshot.Add("color", Tuple(color.r, color.g, color.b, color.a));
        }
    }
    snapshot.Begin("render-settings");
    snapshot.Add("ambient-intensity", Number(RenderSettings::AmbientIntensity()));
    return snapshot;
}

} // namespace

void UiTracer::TraceFrame() {
    long long frame = Time::FrameCount();
    auto ui = UiNow();
    auto world = WorldNow();
    bool wrote = ui.PrintChanges(m_previousUi, frame, m_out);
    // The call stands left of the ||, so the world's changes are printed even when the UI already
    // wrote some.
    wrote = world.PrintChanges(m_previousWorld, frame, m_out) || wrote;
    if (wrote)
        std::fflush(m_out);
    m_previousUi = std::move(ui);
    m_previousWorld = std::move(world);
}

} // namespace engine
