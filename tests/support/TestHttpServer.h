#pragma once

// An HTTP server inside the test process on 127.0.0.1, with the faults a real network shows: slow,
// silent, dropped, truncated and corrupted answers and error statuses. Every request is recorded.

#include "tests/support/PeerHttpServer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Holds answers until `count` requests have arrived at it, across any number of servers.
class RequestBarrier {
public:
    explicit RequestBarrier(size_t count) : m_count(count) {}
    void Arrive();
    // True once `count` arrivals happened; false when `timeout` passed first.
    bool Wait(std::chrono::milliseconds timeout);
    size_t Arrived() const;

private:
    size_t m_count;
    size_t m_arrived = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
};

// How the server misbehaves when answering. Faults combine: a delay, then the head, then the body
// with its byte faults, paced when slow.
struct Behaviour {
    int delayMs = 0;                 // wait before answering
    int status = 0;                  // answer with this status and a short text instead (404, 500...)
    bool neverAnswer = false;        // read the request, then stay silent until the peer leaves
    int64_t dropAfterBodyBytes = -1; // close the connection after this many body bytes
    int64_t truncateBytes = 0;       // announce this many bytes more than the body has, then close
    int64_t corruptOffset = -1;      // flip the bits of the body byte at this offset
    int64_t bytesPerSecond = 0;      // send the body at this pace; 0 = as fast as possible
    size_t holdUntilRequests = 0;    // answer only once this server has seen this many requests
    std::shared_ptr<RequestBarrier> barrier = nullptr; // arrive, and answer only once the barrier opens
};

class TestHttpServer {
public:
    using Handler = std::function<Response(const RecordedRequest&)>;

    // Starts on 127.0.0.1 with a free port. Answers 404 until given a folder or a handler.
    TestHttpServer();
    ~TestHttpServer();

    uint16_t Port() const { return m_server.Port(); }
    std::string BaseUrl() const;
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    // Serves the files below the folder (GET, HEAD, ranges); the handler, if set, comes first.
    void ServeDirectory(const std::filesystem::path& folder);
    void SetHandler(Handler handler);
    // Behaviour for every path without one of its own.
    void SetBehaviour(Behaviour behaviour);
    void SetBehaviour(const std::string& path, Behaviour behaviour);
    void ClearBehaviours();

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    // From a handler: true once the server has seen `count` requests; false after `timeout`.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    size_t OpenConnections() const { return m_server.OpenConnections(); }
    size_t MaxConcurrentConnections() const { return m_server.MaxConcurrentConnections(); }

    // Ends every connection; the server answers no more. Also done by the destructor.
    void Stop();

    // A loopback port that nothing listens on (bound, read, closed), for refused connections.
    static uint16_t RefusedPort();

private:
    void Answer(const RecordedRequest& request, ResponseWriter& writer);
    Behaviour BehaviourFor(const std::string& path) const;
    bool WaitUnlessStopped(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                           ResponseWriter& writer);

    mutable std::mutex m_mutex;
    std::condition_variable m_requestArrived;
    std::vector<RecordedRequest> m_requests;
    std::optional<std::filesystem::path> m_folder;
    Handler m_handler;
    std::optional<Behaviour> m_behaviour;
    std::map<std::string, Behaviour> m_pathBehaviours;
    bool m_stopping = false;
    PeerHttpServer m_server;
};

} // namespace testing_support
