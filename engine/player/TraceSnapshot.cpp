/*
 * Collects named things with their printed properties and writes how two such collections differ
 * as TRACE lines. Begin opens a thing and Add fills the one opened last, so Begin has to come
 * first.
 */
#include "engine/player/TraceSnapshot.h"

#include <string_view>
#include <unordered_map>

namespace engine {

void TraceSnapshot::Begin(std::string name) {
    m_things.push_back({std::move(name), {}});
}

void TraceSnapshot::Add(const char* property, std::string value) {
    m_things.back().properties.emplace_back(property, std::move(value));
}

bool TraceSnapshot::PrintChanges(const TraceSnapshot& previous, long long frame, std::FILE* out) const {
    // The keys are views of the names held by `previous`, which stays unchanged during the call.
    // Matched things are erased below, so the names left at the end are the removed ones.
    std::unordered_map<std::string_view, const Thing*> before;
    for (auto& thing : previous.m_things)
        before[thing.name] = &thing;
    bool wrote = false;
    for (auto& thing : m_things) {
        auto old = before.find(thing.name);
        for (auto& [property, value] : thing.properties) {
            const std::string* oldValue = nullptr;
            if (old != before.end())
                for (auto& [oldProperty, text] : old->second->properties)
                    if (std::string_view(oldProperty) == property)
                        oldValue = &text;
            // A property the old thing lacked has no old value and is printed.
            if (oldValue && *oldValue == value)
                continue;
            std::fprintf(out, "TRACE %lld %s %s=%s\n", frame, thing.name.c_str(), property, value.c_str());
            wrote = true;
        }
        if (old != before.end())
            before.erase(old);
    }
    for (auto& thing : previous.m_things) {
        if (before.contains(thing.name)) {
            std::fprintf(out, "TRACE %lld %s removed\n", frame, thing.name.c_str());
            wrote = true;
        }
    }
    return wrote;
}

} // namespace engine
