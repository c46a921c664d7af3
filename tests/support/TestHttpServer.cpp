/*
 * Answers HTTP requests on connection threads while the test thread changes what is served and
 * reads what arrived; m_mutex guards that shared state. Each request is recorded first, then its
 * behaviour may hold it back, then a handler, the folder or a 404 supplies the response. The head
 * goes out next, and the body follows in chunks to which the byte faults and the pace are applied.
 * Waits on a connection go through the writer, so they can end before their time is up.
 */
#include "tests/support/TestHttpServer.h"

#include "tools/serve/StaticFiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

// RequestBarrier -----------------------------------------------------------------------------------

void RequestBarrier::Arrive() {
    std::lock_guard lock(m_mutex);
    ++m_arrived;
    m_changed.notify_all();
}

// The count of arrivals never falls, so an open barrier stays open. A timeout of zero just looks
// at the count, which is how Answer uses it.
bool RequestBarrier::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_arrived >= m_count; });
}

size_t RequestBarrier::Arrived() const {
    std::lock_guard lock(m_mutex);
    return m_arrived;
}

// TestHttpServer -----------------------------------------------------------------------------------

namespace {

// Limits each hold separately: an answer held by both a request count and a barrier can wait twice
// this long.
constexpr auto HoldLimit = std::chrono::seconds(10);

// GET and HEAD of the files below the folder, with ranges.
Response FromFolder(const std::filesystem::path& folder, const RecordedRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response response = Response::Text(405, request.method + " is not served here; use GET or HEAD\n");
        response.SetHeader("Allow", "GET, HEAD");
        return response;
    }
    auto file = serve::StaticFiles(folder).Resolve(request.target);
    if (!file)
        return Response::Text(404, "Not found: " + request.path + "\n");
    return Response::File(request, *file);
}

} // namespace

// The callback uses the other members from connection threads. m_server is declared last, so they
// are constructed before it and destroyed after it. Port 0 lets the system pick a free port.
TestHttpServer::TestHttpServer()
    : m_server([this](const RecordedRequest& request, ResponseWriter& writer) { Answer(request, writer); }) {
    m_server.Start(0);
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

void TestHttpServer::Stop() {
    {
        // The flag is set and the waiters are woken before the server stops, so a handler inside
        // WaitForRequests returns at once instead of sitting out its timeout. The lock is released
        // first because Answer needs it too.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_requestArrived.notify_all();
    }
    m_server.Stop();
}

std::string TestHttpServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

// Takes effect for requests answered from now on; Answer works with copies of the folder and the
// handler taken when a request arrives.
void TestHttpServer::ServeDirectory(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    m_folder = folder;
}

void TestHttpServer::SetHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void TestHttpServer::SetBehaviour(Behaviour behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
}

void TestHttpServer::SetBehaviour(const std::string& path, Behaviour behaviour) {
    std::lock_guard lock(m_mutex);
    m_pathBehaviours[path] = std::move(behaviour);
}

void TestHttpServer::ClearBehaviours() {
    std::lock_guard lock(m_mutex);
    m_behaviour.reset();
    m_pathBehaviours.clear();
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t TestHttpServer::RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// The wait also ends when the server stops, so the count is checked again, still under the lock: a
// stop after 1 of 3 requests gives false.
bool TestHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_requestArrived.wait_for(lock, timeout, [&] {
        return m_stopping || m_requests.size() >= count;
    }) && m_requests.size() >= count;
}

// A path's own behaviour replaces the general one as a whole, without merging: with a general
// delay and a status for "/a", "/a" answers without delay. The copy keeps an answer in progress
// unaffected by later changes.
Behaviour TestHttpServer::BehaviourFor(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    if (auto it = m_pathBehaviours.find(path); it != m_pathBehaviours.end())
        return it->second;
    return m_behaviour.value_or(Behaviour{});
}

// Tests the condition first, then about every 10 ms, so one already met succeeds without waiting.
// The deadline or a false from the writer's wait ends it with false.
bool TestHttpServer::WaitUnlessStopped(const std::function<bool()>& condition,
                                       std::chrono::milliseconds timeout, ResponseWriter& writer) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline || !writer.WaitFor(std::chrono::milliseconds(10)))
            return false;
    }
    return true;
}

void TestHttpServer::Answer(const RecordedRequest& request, ResponseWriter& writer) {
    Handler handler;
    std::optional<std::filesystem::path> folder;
    {
        // The handler is copied so that it can run outside the lock; it may call WaitForRequests
        // or Requests, which take the same mutex.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_requestArrived.notify_all();
        handler = m_handler;
        folder = m_folder;
    }
    Behaviour behaviour = BehaviourFor(request.path);
    // Arrival is reported before any delay or silence, so even a request that is never answered
    // helps to open the barrier.
    if (behaviour.barrier)
        behaviour.barrier->Arrive();

    if (behaviour.neverAnswer) {
        while (writer.WaitFor(std::chrono::seconds(1))) {
        }
        writer.CloseConnection();
        return;
    }
    if (behaviour.delayMs > 0 && !writer.WaitFor(std::chrono::milliseconds(behaviour.delayMs))) {
        writer.CloseConnection();
        return;
    }
    // This request is already recorded and counts itself: with holdUntilRequests 2, one other
    // request releases it.
    if (behaviour.holdUntilRequests > 0 &&
        !WaitUnlessStopped([&] { return RequestCount() >= behaviour.holdUntilRequests; }, HoldLimit,
                           writer)) {
        writer.CloseConnection();
        writer.Send(Response::Text(503, "Held answer: the other requests did not arrive in time\n"));
        return;
    }
    if (behaviour.barrier &&
        !WaitUnlessStopped([&] { return behaviour.barrier->Wait(std::chrono::milliseconds(0)); }, HoldLimit,
                           writer)) {
        writer.CloseConnection();
        writer.Send(Response::Text(503, "Held answer: the other requests did not arrive in time\n"));
        return;
    }

    Response response;
    if (handler)
        response = handler(request);
    else if (folder)
        response = FromFolder(*folder, request);
    else
        response = Response::Text(404, "Nothing is served here: " + request.path + "\n");
    // The handler has already run by now, so its side effects happen even when an injected status
    // replaces its response, headers included.
    if (behaviour.status != 0)
        response =
            Response::Text(behaviour.status, "Injected status " + std::to_string(behaviour.status) + "\n");

    // A body of 100 bytes with truncateBytes 20 is announced as 120, so the client still expects
    // 20 bytes when the connection closes.
    uint64_t length = response.BodyLength();
    if (!writer.WriteHead(response.status, response.headers,
                          length + static_cast<uint64_t>(behaviour.truncateBytes)))
        return;
    if (request.method == "HEAD")
        return;

    bool dropped = false;
    // Counts the body bytes of earlier chunks and slices, so fault positions refer to the whole
    // body however it is divided.
    int64_t offset = 0;
    auto started = std::chrono::steady_clock::now();
    response.ForEachChunk([&](std::string_view chunk) {
        std::string piece(chunk);
        // With corruptOffset 5000 and chunks of 4096 bytes, the second chunk starts at 4096 and
        // its byte 904 is changed. The XOR turns over every bit, so the byte is sure to differ.
        // The default -1 lies before every offset and never matches.
        if (behaviour.corruptOffset >= offset &&
            behaviour.corruptOffset < offset + static_cast<int64_t>(piece.size()))
            piece[static_cast<size_t>(behaviour.corruptOffset - offset)] ^= static_cast<char>(0xFF);
        // Reaching the limit exactly counts as well: a limit of 10 on a 10-byte body sends it all
        // and then closes. The piece is cut before pacing, so a slow body drops at the same byte.
        if (behaviour.dropAfterBodyBytes >= 0 &&
            offset + static_cast<int64_t>(piece.size()) >= behaviour.dropAfterBodyBytes) {
            piece.resize(static_cast<size_t>(behaviour.dropAfterBodyBytes - offset));
            dropped = true;
        }
        if (behaviour.bytesPerSecond <= 0) {
            offset += static_cast<int64_t>(piece.size());
            return writer.Write(piece) && !dropped;
        }
        // Small slices, each sent when the pace allows it.
        size_t slice = static_cast<size_t>(std::max<int64_t>(1, behaviour.bytesPerSecond / 20));
        // A slice is a twentieth of a second's bytes, but at least one, as a step of zero would
        // never end the loop. At 1000 bytes per second that is 50 bytes.
        for (size_t at = 0; at < piece.size(); at += slice) {
            // The due time follows from all bytes sent since the start, so small delays do not add
            // up: at 1000 bytes per second, the slice at offset 200 is due after 200 ms.
            auto due = started +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(double(offset) / double(behaviour.bytesPerSecond)));
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !writer.WaitFor(wait))
                return false;
            std::string_view part = std::string_view(piece).substr(at, slice);
            if (!writer.Write(part))
                return false;
            offset += static_cast<int64_t>(part.size());
        }
        return !dropped;
    });
    // The announced length was not delivered, so only the close tells the client that no more will
    // come.
    if (dropped || behaviour.truncateBytes > 0)
        writer.CloseConnection();
}

// Binding to port 0 makes the system choose a port, and getsockname reads it back in network byte
// order. Without a call to listen, the socket never accepts connections.
uint16_t TestHttpServer::RefusedPort() {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        throw std::runtime_error("Cannot create a socket to find a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        ::close(socket);
        throw std::runtime_error("Cannot bind a loopback socket to find a free port");
    }
    ::close(socket);
    return ntohs(address.sin_port);
}

} // namespace testing_support
