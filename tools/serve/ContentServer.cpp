/*
 * Accepts loopback connections and hands each to an HttpSession, with one io_context driving all
 * the work. Start binds the port, queues the first accept and then launches the threads; from
 * there the accept handler queues its own successor, directly or after a short timer. Stop, which
 * the destructor also calls, ends the loop and joins the threads.
 */
#include "tools/serve/ContentServer.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <stdexcept>

namespace serve {

namespace net = boost::asio;
using net::ip::tcp;

// m_site keeps a pointer into m_uploads, or null without an upload folder, so m_uploads has to be
// built first. A thread count below 1 is raised to 1.
ContentServer::ContentServer(const Settings& settings)
    : m_uploads(settings.uploads ? std::optional<UploadStore>(std::in_place, *settings.uploads)
                                 : std::nullopt),
      m_site{StaticFiles(settings.root), m_uploads ? &*m_uploads : nullptr, settings.headTimeout},
      m_threadCount(std::max(1, settings.threads)), m_context(m_threadCount), m_acceptor(m_context),
      m_retry(m_context) {}

ContentServer::~ContentServer() {
    Stop();
}

void ContentServer::Start(uint16_t port) {
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    boost::system::error_code error;
    // Each step yields its error code, which counts as true on failure, so the chain ends at the
    // first failing step and `error` still holds its reason for the message.
    if (m_acceptor.open(endpoint.protocol(), error) ||
        m_acceptor.set_option(net::socket_base::reuse_address(true), error) ||
        m_acceptor.bind(endpoint, error) ||
        m_acceptor.listen(net::socket_base::max_listen_connections, error)) {
        m_acceptor.close();
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error.message() +
                                 (port ? " (choose another port, or 0 for any free one)" : ""));
    }
    m_port = m_acceptor.local_endpoint().port();
    // An accept must be pending before the threads start, because run() returns at once when the
    // loop has no work.
    Accept();
    for (int i = 0; i < m_threadCount; ++i)
        m_threads.emplace_back([this] { m_context.run(); });
}

void ContentServer::Stop() {
    // Having no threads means not started or already stopped, so a repeated call does nothing.
    // Call this from outside the pool, since a thread cannot join itself.
    if (m_threads.empty())
        return;
    m_context.stop();
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void ContentServer::Accept() {
    // The new socket gets its own strand as executor, which keeps handlers of one connection from
    // running at the same time on two pool threads.
    m_acceptor.async_accept(net::make_strand(m_context),
                            [this](boost::system::error_code error, tcp::socket socket) {
                                if (error == net::error::operation_aborted)
                                    return;
                                if (error) {
                                    // Out of descriptors, most likely: try again shortly instead of spinning.
                                    m_retry.expires_after(std::chrono::milliseconds(50));
                                    m_retry.async_wait([this](boost::system::error_code error) {
                                        if (!error)
                                            Accept();
                                    });
                                    return;
                                }
                                socket.set_option(tcp::no_delay(true), error);
                                std::make_shared<HttpSession>(std::move(socket), m_site)->Start();
                                Accept();
                            });
}

} // namespace serve
