#include "engine/player/Player.h"

#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv) {
    // A fixed threshold for blocks of their own: glibc raises it each time such a block is freed (a
    // manifest's text and its parser's buffers take several MiB), and all smaller blocks then come
    // from the heap, where the holes that many short-lived allocations leave keep memory resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::string error;
    auto options = engine::PlayerOptions::Parse(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quenmark: %s\n%s", error.c_str(), engine::PlayerOptions::Usage());
        return 2;
    }
    if (options->help) {
        std::fputs(engine::PlayerOptions::Usage(), stdout);
        return 0;
    }
    return engine::Player::Run(*options);
}
