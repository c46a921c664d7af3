#pragma once

// The one thread that runs every web request of the player, with libcurl's multi interface.

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace engine {

// A transfer the network thread runs. Handle() is configured before Submit and not touched by its
// owner again until Finished ran or the job was cancelled.
class NetworkJob {
public:
    virtual ~NetworkJob() = default;
    virtual CURL* Handle() const = 0;
    // On the network thread, once, when the transfer ended by itself.
    virtual void Finished(CURLcode code) = 0;
};

class NetworkThread {
public:
    // Started on first use, stopped at exit.
    static NetworkThread& Instance();

    // Thread-safe. The thread keeps the job alive until it finished or was cancelled.
    void Submit(std::shared_ptr<NetworkJob> job);
    // Thread-safe. Stops the transfer if it still runs; Finished is then never called. The thread
    // drops its reference on its own time, so the job may outlive this call briefly.
    void Cancel(std::shared_ptr<NetworkJob> job);

    // Transfers on the thread right now (tests and diagnostics).
    size_t ActiveTransfers() const { return m_active.load(); }

    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

private:
    NetworkThread();
    ~NetworkThread();
    void Run();
    void ApplyCommands();

    struct Command {
        std::shared_ptr<NetworkJob> job;
        bool cancel;
    };

    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<Command> m_commands;
    std::atomic<bool> m_quit = false;
    std::atomic<size_t> m_active = 0;
    std::unordered_map<CURL*, std::shared_ptr<NetworkJob>> m_jobs; // network thread only
    std::thread m_thread;
};

} // namespace engine
