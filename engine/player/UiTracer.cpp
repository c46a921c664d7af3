/*
 * Compares two snapshots of the named UI elements and prints the differences. TraceFrame walks the
 * documents into a new list, looks up each entry in the list kept from the frame before, writes
 * changed properties and removals, and then keeps the new list for the next call.
 */
#include "engine/player/UiTracer.h"

#include "engine/core/Time.h"
#include "engine/ui/UiSystem.h"

#include <map>
#include <unordered_map>

namespace engine {

namespace {

// Backslashes are doubled too, so a typed \n can be told from a real line break and each change
// stays on one line.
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

// Compares the names by content, not by pointer. The result points into `properties` and lives as
// long as that entry does.
const std::string* Find(const std::vector<std::pair<const char*, std::string>>& properties,
                        const char* name) {
    for (auto& [property, value] : properties)
        if (std::string_view(property) == name)
            return &value;
    return nullptr;
}

} // namespace

void UiTracer::TraceFrame() {
    std::vector<Shown> current;
    // Declared outside the loop, so equal names are numbered across all documents, not per
    // document.
    std::map<std::string, int> seen;
    for (auto& root : ui::UiSystem::DocumentRoots()) {
        root->Walk([&](ui::VisualElement& element) {
            if (element.Name().empty())
                return;
            // Post-increment gives the first "Row" index 0 and the plain name, the second index 1
            // and "Row#1".
            int index = seen[element.Name()]++;
            Shown shown{index == 0 ? element.Name() : element.Name() + "#" + std::to_string(index), {}};
            if (auto text = element.ShownText())
                shown.properties.emplace_back("text", Escaped(*text));
            if (auto value = element.ShownValue())
                shown.properties.emplace_back("value", Escaped(*value));
            shown.properties.emplace_back("enabled", element.EnabledInHierarchy() ? "true" : "false");
            shown.properties.emplace_back("display",
                                          element.Display() == ui::DisplayStyle::Flex ? "flex" : "none");
            current.push_back(std::move(shown));
        });
    }

    // Holds pointers into m_previous, which must therefore stay unchanged until the removals are
    // printed.
    std::unordered_map<std::string, const Shown*> previous;
    for (auto& shown : m_previous)
        previous[shown.element] = &shown;
    long long frame = Time::FrameCount();
    bool wrote = false;
    for (auto& shown : current) {
        auto before = previous.find(shown.element);
        for (auto& [property, value] : shown.properties) {
            // A new element or property has no old value, so it is printed whatever its value is.
            const std::string* old =
                before == previous.end() ? nullptr : Find(before->second->properties, property);
            if (old && *old == value)
                continue;
            std::fprintf(m_out, "TRACE %lld %s %s=%s\n", frame, shown.element.c_str(), property,
                         value.c_str());
            wrote = true;
        }
        // What is left in the map after this loop are the elements that have gone.
        if (before != previous.end())
            previous.erase(before);
    }
    // Walks the old list instead of the map, so removals come out in document order. Since names
    // are numbered by position, removing the first of three "Row" elements reports Row#2 as
    // removed.
    for (auto& shown : m_previous) {
        if (previous.contains(shown.element)) {
            std::fprintf(m_out, "TRACE %lld %s removed\n", frame, shown.element.c_str());
            wrote = true;
        }
    }
    if (wrote)
        std::fflush(m_out);
    m_previous = std::move(current);
}

} // namespace engine
