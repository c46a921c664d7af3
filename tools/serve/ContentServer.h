#pragma once

// The server behind quenmark-serve: one Asio event loop on 127.0.0.1, run by a small fixed pool of
// threads, with every connection an HttpSession (or, after an upgrade, an EchoSession) on a strand
// of its own. No connection has a thread, so thousands of idle ones cost only their sockets.

#include "tools/serve/HttpSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace serve {

class ContentServer {
public:
    struct Settings {
        std::filesystem::path root;
        std::optional<std::filesystem::path> uploads; // uploads are refused without a folder
        std::chrono::milliseconds headTimeout = std::chrono::seconds(15);
        int threads = 2;
    };

    explicit ContentServer(const Settings& settings);
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and starts the threads. Throws
    // std::runtime_error saying why not.
    void Start(uint16_t port);
    // Stops the event loop and joins the threads. The connections close when the server is
    // destroyed (a partial upload is removed then).
    void Stop();

    uint16_t Port() const { return m_port; }

private:
    void Accept();

    // Declared first: the sessions left in the loop use them until the loop is destroyed.
    std::optional<UploadStore> m_uploads;
    ServedSite m_site;
    int m_threadCount;
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::vector<std::thread> m_threads;
    uint16_t m_port = 0;
};

} // namespace serve
