#include "engine/player/Player.h"

#include <cstdio>

int main(int argc, char** argv) {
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
