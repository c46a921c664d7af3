#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// What the trace saw of a frame: named things with their properties as printed. Comparing two
// frames' snapshots gives the TRACE lines of the later one.
class TraceSnapshot {
public:
    // Starts the properties of the next thing; the names are unique within a snapshot.
    void Begin(std::string name);
    void Add(const char* property, std::string value);

    // Prints "TRACE <frame> <name> <property>=<value>" for every property that differs from
    // `previous` (all of them for a new thing) and "TRACE <frame> <name> removed" for a thing that
    // is gone. Returns whether it printed anything.
    bool PrintChanges(const TraceSnapshot& previous, long long frame, std::FILE* out) const;

private:
    struct Thing {
        std::string name;
        std::vector<std::pair<const char*, std::string>> properties;
    };
    std::vector<Thing> m_things;
};

} // namespace engine
