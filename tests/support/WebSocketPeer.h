#pragma once

// Debian's python3-websockets as a WebSocket server on 127.0.0.1, a peer this project did not write
// (tests/support/websocket_peer.py lists its paths). Started as a child process on an ephemeral
// port; it ends with the object, or with the test process, since it serves until its input closes.
//
// WebSocketRawPeer is the test's own server on raw sockets (tests/support/websocket_raw_peer.py):
// one connection that answers the opening handshake and then does what a hostile peer does.

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class PeerProcess {
public:
    // Runs /usr/bin/python3 with the script of tests/support and its arguments; waits for "PORT <n>".
    PeerProcess(const std::string& script, const std::vector<std::string>& arguments);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // 0 when the peer did not come up; Error() then says why.
    uint16_t Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // The peer's next line of output after the port, within the time; empty when none came.
    std::string ReadLine(int timeoutMs);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffered;
    uint16_t m_port = 0;
    std::string m_error;
};

class WebSocketPeer {
public:
    // A certificate and its key in PEM files: the peer then speaks TLS.
    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    WebSocketPeer();
    explicit WebSocketPeer(const Tls& tls);

    uint16_t Port() const { return m_process.Port(); }
    const std::string& Error() const { return m_process.Error(); }
    // ws:// (or wss://) with the host and the path.
    std::string Url(const std::string& path = "/echo", const std::string& host = "127.0.0.1") const;

private:
    bool m_secure;
    PeerProcess m_process;
};

class WebSocketRawPeer {
public:
    // `mode` is one of the modes the script lists, with its arguments.
    explicit WebSocketRawPeer(const std::vector<std::string>& mode);

    const std::string& Error() const { return m_process.Error(); }
    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(m_process.Port()) + "/"; }
    // What the peer reports when its connection ended.
    std::string Report(int timeoutMs) { return m_process.ReadLine(timeoutMs); }

private:
    PeerProcess m_process;
};

} // namespace testing_support
