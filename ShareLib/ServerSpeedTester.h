#pragma once

// Probes the servers of a list over HTTP, all at once, and picks the best answering one.
class ServerSpeedTester {
public:
    // The path probed on every server; the content server answers it with 200.
    static constexpr const char* ProbePath = "/probe";
};
