// WebSocket echo against Debian's python3-websockets on 127.0.0.1: round trips of 1 KiB messages one
// after another, 1 000 messages of 1 KiB sent at once, and one 16 MiB message, by the player's client
// and by python3-websockets' own client against the same peer, in one run. The player's main loop
// runs without a frame cap here, so the figures show the client, not the frame rate.

#include "engine/core/MainLoop.h"
#include "tests/support/WebSocketPeer.h"
#include "websocket/WebSocket.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Both clients fill these in milliseconds. The values are complete only when the function that
// fills them has returned true.
struct Figures {
    double roundTripMs = 0; // mean of 1 000 sequential round trips of 1 KiB
    double burstMs = 0;     // 1 000 messages of 1 KiB sent at once, until the last came back
    double bigMs = 0;       // one 16 MiB message there and back
};

// Runs the work posted to the main loop on this thread until done() holds. The 60 s apply to each
// call, not to the whole benchmark. The condition is tested before the deadline, so one that has
// just come true still counts.
bool RunUntil(const std::function<bool()>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        engine::MainLoop::RunPosted();
        std::this_thread::yield();
    }
    return true;
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool OurClient(const std::string& url, Figures& figures) {
    websocket::WebSocket socket(url);
    size_t received = 0;
    socket.OnMessage.Add([&](websocket::WebSocket&, const websocket::MessageEventArgs&) { ++received; });
    socket.ConnectAsync();
    // Nothing is sent before the socket is open, and the clock starts afterwards, so connecting is
    // in none of the figures.
    if (!RunUntil([&] { return socket.ReadyState() == websocket::WebSocketState::Open; }))
        return false;
    std::vector<uint8_t> kib(1024, 'k');
    auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        socket.SendAsync(kib);
        // Waiting for echo i + 1 before the next send keeps one message under way at a time, which
        // makes this a measure of delay and not of throughput.
        if (!RunUntil([&] { return received == size_t(i + 1); }))
            return false;
    }
    // The total over 1000 round trips: 250 ms in all is 0.25 ms each.
    figures.roundTripMs = MsSince(start) / 1000;
    // All earlier echoes are back at this point, so none can arrive late and be counted towards
    // the burst.
    received = 0;
    start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        socket.SendAsync(kib);
    if (!RunUntil([&] { return received == 1000; }))
        return false;
    figures.burstMs = MsSince(start);
    received = 0;
    // Filled before the clock starts, so only sending and receiving are timed.
    std::vector<uint8_t> big(16 * 1024 * 1024, 'b');
    start = Clock::now();
    socket.SendAsync(big);
    if (!RunUntil([&] { return received == 1; }))
        return false;
    figures.bigMs = MsSince(start);
    return true;
}

// PeerClient puts this script between single quotes on a shell command line, so it must not
// contain a single quote. max_size=None lifts the library's limit on incoming messages, which the
// 16 MiB echo would exceed, and compression is off because a run of one repeated byte would shrink
// to almost nothing. The three printed numbers must keep the order of the fields in Figures.
const char* PythonClient = R"(
import asyncio, sys, time, websockets
async def main():
    async with websockets.connect(sys.argv[1], max_size=None, compression=None) as ws:
        kib = b"k" * 1024
        start = time.perf_counter()
        for _ in range(1000):
            await ws.send(kib)
            await ws.recv()
        trip = (time.perf_counter() - start) * 1000 / 1000
        start = time.perf_counter()
        for _ in range(1000):
            await ws.send(kib)
        for _ in range(1000):
            await ws.recv()
        burst = (time.perf_counter() - start) * 1000
        big = b"b" * (16 * 1024 * 1024)
        start = time.perf_counter()
        await ws.send(big)
        await ws.recv()
        print(trip, burst, (time.perf_counter() - start) * 1000)
asyncio.run(main())
)";

// The script takes its own times after connecting, so starting Python is not in the figures.
bool PeerClient(const std::string& url, Figures& figures) {
    std::string command = "/usr/bin/python3 -c '" + std::string(PythonClient) + "' " + url;
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return false;
    int read = std::fscanf(output, "%lf %lf %lf", &figures.roundTripMs, &figures.burstMs, &figures.bigMs);
    // pclose stands first so that it runs in every case; it waits for the script and gives its
    // exit status. A script that stops early prints no numbers, and read is then not 3.
    return pclose(output) == 0 && read == 3;
}

} // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: WebSocketEchoBench\n"
        "Echoes 1 KiB messages one by one and 1 000 at once, and one 16 MiB message, through\n"
        "python3-websockets on 127.0.0.1 with the player's client and with python3-websockets'\n"
        "own client, and prints both side by side.\n";
    if (argc > 1) {
        bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
        if (!help)
            std::fprintf(stderr, "WebSocketEchoBench: unknown option '%s'\n", argv[1]);
        std::fputs(usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    testing_support::WebSocketPeer peer;
    // Without a port there is no peer to talk to. Exit code 77 keeps this apart from 1, an echo
    // that did not complete, and 2, a wrong option.
    if (!peer.Port()) {
        std::fprintf(stderr, "%s\n", peer.Error().c_str());
        return 77;
    }
    Figures ours, theirs;
    // The clients run one after the other, so they do not compete for the peer or the processor.
    if (!OurClient(peer.Url(), ours) || !PeerClient(peer.Url(), theirs)) {
        std::fprintf(stderr, "the echo did not complete\n");
        return 1;
    }
    // The last column is the peer's time over ours: 0.10 ms against 0.25 ms prints 2.50x, and a
    // value below 1 means that the player's client was slower.
    auto row = [](const char* what, double mine, double peer) {
        std::printf("%-44s %10.3f ms %10.3f ms   %.2fx\n", what, mine, peer, peer / mine);
    };
    std::printf("%-44s %13s %13s   %s\n", "WebSocket echo on 127.0.0.1 (python3-websockets peer)", "quenmark",
                "python client", "speed-up");
    row("round trip of 1 KiB (mean of 1 000)", ours.roundTripMs, theirs.roundTripMs);
    row("1 000 x 1 KiB sent at once, all back", ours.burstMs, theirs.burstMs);
    row("one 16 MiB message there and back", ours.bigMs, theirs.bigMs);
    return 0;
}
