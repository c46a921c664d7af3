/*
 * Stores the view size in two file-level integers that start at the defaults; SetSize takes its
 * arguments as given.
 */
#include "engine/world/Screen.h"

namespace engine {

namespace {
int s_width = Screen::DefaultWidth;
int s_height = Screen::DefaultHeight;
} // namespace

int Screen::Width() {
    return s_width;
}
int Screen::Height() {
    return s_height;
}

void Screen::SetSize(int width, int height) {
    s_width = width;
    s_height = height;
}

} // namespace engine
