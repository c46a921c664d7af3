/*
 * Runs libcurl transfers on one background thread. Submit and Cancel queue a command under the
 * mutex and wake the loop; Run takes the queue over through ApplyCommands, drives the transfers
 * and hands each ended one to its job's Finished. m_jobs and the transfers in the multi handle are
 * touched on that thread alone, until the destructor has joined it.
 */
#include "engine/net/NetworkThread.h"

namespace engine {

NetworkThread& NetworkThread::Instance() {
    static NetworkThread instance;
    return instance;
}

NetworkThread::NetworkThread() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    m_thread = std::thread([this] { Run(); });
}

NetworkThread::~NetworkThread() {
    m_quit = true;
    curl_multi_wakeup(m_multi);
    m_thread.join();
    // Handles must leave the multi handle before clear() can free them along with their jobs.
    for (auto& [handle, job] : m_jobs)
        curl_multi_remove_handle(m_multi, handle);
    m_jobs.clear();
    m_commands.clear();
    curl_multi_cleanup(m_multi);
}

void NetworkThread::Submit(std::shared_ptr<NetworkJob> job) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({std::move(job), false});
    }
    curl_multi_wakeup(m_multi);
}

void NetworkThread::Cancel(std::shared_ptr<NetworkJob> job) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({std::move(job), true});
    }
    curl_multi_wakeup(m_multi);
}

void NetworkThread::ApplyCommands() {
    std::vector<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        commands.swap(m_commands);
    }
    // In order: a job cancelled right after it was submitted is added and removed here.
    for (auto& command : commands) {
        CURL* handle = command.job->Handle();
        if (command.cancel) {
            // A job that has already finished is no longer in the map, so a late cancel does
            // nothing.
            if (m_jobs.erase(handle) > 0)
                curl_multi_remove_handle(m_multi, handle);
        } else if (m_jobs.emplace(handle, command.job).second) {
            curl_multi_add_handle(m_multi, handle);
        }
    }
    m_active = m_jobs.size();
}

void NetworkThread::Run() {
    while (!m_quit) {
        ApplyCommands();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // Copied out now, because removing the handle below makes the message invalid.
            CURL* handle = message->easy_handle;
            CURLcode code = message->data.result;
            auto it = m_jobs.find(handle);
            if (it == m_jobs.end())
                continue;
            // This reference keeps the job alive through Finished once the map has let go of it.
            std::shared_ptr<NetworkJob> job = std::move(it->second);
            m_jobs.erase(it);
            curl_multi_remove_handle(m_multi, handle);
            job->Finished(code);
        }
        m_active = m_jobs.size();
        // Woken early by curl_multi_wakeup when a job is submitted or cancelled.
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace engine
