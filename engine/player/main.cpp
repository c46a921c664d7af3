#include "engine/player/Player.h"

#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv) {
    // A fixed threshold for blocks of their own: glibc raises it each time such a block is freed (a
    // manifest's text and its parser's buffers take several MiB), and all smaller blocks then come
    // from the heap, where the holes that many short-lived allocations leave keep memory resident.
    // It stays above the downloader's per-transfer buffers (256 KiB), which would otherwise be
    // mapped and unmapped for every file, and the heap is trimmed only past 4 MiB of free space.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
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
