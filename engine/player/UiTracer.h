#pragma once

#include "engine/player/TraceSnapshot.h"

#include <cstdio>

namespace engine {

// Prints what changed on screen since the last frame, one line per change:
//   TRACE <frame> <element> <property>=<value>
// for every named element of the loaded scene's UI documents. <element> is the name, followed by
// #N for the N-th element of that name (from 0) when N > 0, as scripts address them. Properties:
// text, value, enabled (in the hierarchy: true/false) and display (flex/none, the element's own).
// Line breaks, tabs and backslashes in values are written as \n, \t and \\. An element that is no
// longer there gives "TRACE <frame> <element> removed". The first frame prints every element.
//
// After the UI lines come the world's, in the same form: position and rotation (euler degrees) of
// every named game object, intensity and color of its light, and "render-settings
// ambient-intensity"; numbers with 4 decimals.
class UiTracer {
public:
    explicit UiTracer(std::FILE* out) : m_out(out) {}

    // At the end of a frame: prints the changes and flushes.
    void TraceFrame();

private:
    std::FILE* m_out;
    TraceSnapshot m_previousUi;
    TraceSnapshot m_previousWorld;
};

} // namespace engine
