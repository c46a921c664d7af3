/*
 * Opens a WebSocket connection to a ws or wss address and reports what happens on it as events to
 * a sink. Start returns a handle whose calls are posted to one network thread, where a Session
 * goes from name look-up through connecting, TLS when secure, and the WebSocket handshake to a
 * chain of reads. Events travel back through engine::MainLoop::Post, and the network thread hears
 * of each message raised, so it can pause reading while too many wait. Session state is changed on
 * the network thread and needs no lock. A session ends in Finish, which raises the close as its
 * last event.
 */
#include "websocket/ClientConnection.h"

#include "engine/core/MainLoop.h"
#include "engine/net/NetSettings.h"
#include "websocket/CloseStatus.h"
#include "websocket/WebSocketAddress.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

namespace websocket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

constexpr uint16_t Abnormal = static_cast<uint16_t>(CloseStatusCode::Abnormal);
constexpr const char* NotOpened = "The connection could not be opened";
constexpr const char* Lost = "The connection was lost";
constexpr const char* ClosedBeforeOpen = "Closed before the connection opened";

// The one thread that runs every connection. It is stopped at exit, before OpenSSL cleans up, and
// never waits on a name look-up that hangs: Asio looks names up on a thread of its own, which is
// left alone.
asio::io_context& NetworkContext() {
    struct Network {
        asio::io_context io{1};
        std::thread thread;
    };
    static Network* network = [] {
        // OpenSSL's exit handler is registered first, so it runs after the one below.
        OPENSSL_init_ssl(0, nullptr);
        auto* started = new Network;
        started->thread = std::thread([started] {
            // Without the work guard, run() would return as soon as no operation is pending, and
            // the thread would end between connections.
            auto work = asio::make_work_guard(started->io);
            started->io.run();
        });
        std::atexit([] {
            network->io.stop();
            network->thread.join();
        });
        return started;
    }();
    return network->io;
}

// Whole seconds are shown as seconds: 5000 ms gives "5 s", while 1500 ms gives "1500 ms".
std::string Duration(std::chrono::milliseconds time) {
    auto ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string MiB(size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// One connection over plain TCP or over TLS, depending on Stream. Its phase goes from Opening to
// Open to Finished, or straight from Opening to Finished, and never back. Posted work and pending
// handlers hold a shared pointer, so the session may outlive the caller's handle.
template <typename Stream>
class Session final : public ClientConnection, public std::enable_shared_from_this<Session<Stream>> {
public:
    static constexpr bool Secure = !std::is_same_v<Stream, beast::tcp_stream>;

    // Starts nothing, because shared_from_this does not work until a shared_ptr owns the object;
    // Start calls Begin afterwards.
    Session(WebSocketAddress address, std::chrono::milliseconds timeout, EventSink sink)
        : m_address(std::move(address)), m_timeout(timeout), m_sink(std::move(sink)),
          m_resolver(NetworkContext()) {
        // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart:
        // ::1 with port 8080 gives [::1]:8080.
        bool ipv6 = m_address.host.find(':') != std::string::npos;
        m_where = (ipv6 ? "[" + m_address.host + "]" : m_address.host) + ":" + std::to_string(m_address.port);
    }

    void Begin() {
        OnNetwork([](Session& self) { self.Resolve(); });
    }

    // A message sent before the connection is open, or after a close was asked for, is dropped
    // without an event. The check runs on the network thread, so it sees the phase at that moment
    // and not at the time of the call.
    void Send(bool binary, std::string data) override {
        OnNetwork([binary, data = std::move(data)](Session& self) mutable {
            if (self.m_phase != Phase::Open || self.m_closeRequest)
                return;
            self.m_outgoing.push_back({binary, std::move(data)});
            self.WriteNext();
        });
    }

    // While opening there is no WebSocket peer to shake hands with, so the session ends at once
    // with a close event and no error. After the end a close has no effect, since WriteNext acts
    // in the Open phase alone.
    void Close(uint16_t code, std::string reason) override {
        OnNetwork([code, reason = std::move(reason)](Session& self) mutable {
            if (self.m_phase == Phase::Opening)
                return self.Finish("", Abnormal, ClosedBeforeOpen);
            self.RequestClose(code, std::move(reason));
        });
    }

    void Abort() override {
        OnNetwork([](Session& self) {
            // Set before anything else, so that Emit drops the events that Finish or the close
            // handshake would raise.
            self.m_aborted = true;
            if (self.m_phase == Phase::Opening)
                return self.Finish("", Abnormal, ClosedBeforeOpen);
            self.m_outgoing.clear();
            self.RequestClose(static_cast<uint16_t>(CloseStatusCode::GoingAway), "");
            // Nobody takes the waiting messages any more; the close answer still has to be read.
            self.ResumeReading();
        });
    }

private:
    enum class Phase { Opening, Open, Finished };
    struct Outgoing {
        bool binary;
        std::string data;
    };

    // Posts even when called on the network thread, so the work never runs inside its caller. The
    // shared pointer keeps the session alive until the work has run.
    template <typename Work> void OnNetwork(Work work) {
        asio::post(NetworkContext(),
                   [self = this->shared_from_this(), work = std::move(work)]() mutable { work(*self); });
    }

    // Wraps a completion handler: it keeps the session alive and does nothing once it has finished.
    template <typename Handler> auto Step(Handler handler) {
        // Closing the socket in Finish makes pending operations complete with an error. Those late
        // completions stop here, so the handlers need no check of their own.
        return [ self = this->shared_from_this(), handler = std::move(handler) ](
            auto&&... args) mutable requires std::is_invocable_v<Handler&, Session&, decltype(args)...> {
            if (self->m_phase != Phase::Finished)
                handler(*self, std::forward<decltype(args)>(args)...);
        };
    }

    // The tcp_stream at the bottom, with or without a TLS layer above it; it owns the socket and
    // the connect timer. m_ws must be set.
    auto& Lowest() { return beast::get_lowest_layer(*m_ws); }

    // ---- Opening -----------------------------------------------------------------------------

    void Resolve() {
        if constexpr (Secure) {
            m_tls.emplace(asio::ssl::context::tls_client);
            ErrorCode error;
            // The CA file adds to the system's default certificates and does not replace them.
            // Both go into the context before the stream is created from it.
            m_tls->set_default_verify_paths();
            auto caFile = engine::NetSettings::CaFile();
            if (!caFile.empty())
                m_tls->load_verify_file(caFile.string(), error);
            if (error)
                return Finish("Cannot use the CA file " + caFile.string() + " given with --ca-file: " +
                                  error.message() + "; it must hold certificates in PEM form",
                              Abnormal, NotOpened);
            m_ws.emplace(NetworkContext(), *m_tls);
        } else {
            m_ws.emplace(NetworkContext());
        }
        m_resolver.async_resolve(
            m_address.host, std::to_string(m_address.port),
            Step([](Session& self, ErrorCode error, tcp::resolver::results_type endpoints) {
                if (error)
                    return self.Finish("Cannot find the host '" + self.m_address.host +
                                           "': " + error.message() + "; check the host name in the address",
                                       Abnormal, NotOpened);
                self.Connect(endpoints);
            }));
    }

    // Each timed step gets the full time-out anew: with 5 s, connecting, the TLS handshake and the
    // WebSocket handshake may take 15 s together. The name look-up comes before and is not
    // covered.
    void Connect(const tcp::resolver::results_type& endpoints) {
        Lowest().expires_after(m_timeout);
        Lowest().async_connect(
            endpoints, Step([](Session& self, ErrorCode error, const tcp::endpoint&) {
                if (error) {
                    std::string failure = error == beast::error::timeout
                                              ? "no answer within " + Duration(self.m_timeout)
                                              : error.message();
                    return self.Finish("Cannot connect to " + self.m_where + ": " + failure +
                                           "; check that the server is running and that the port is right",
                                       Abnormal, NotOpened);
                }
                // Small messages go out at once rather than waiting for the peer's acknowledgement.
                self.Lowest().socket().set_option(tcp::no_delay(true), error);
                if constexpr (Secure)
                    self.TlsHandshake();
                else
                    self.Handshake();
            }));
    }

    void TlsHandshake() {
        SSL* ssl = m_ws->next_layer().native_handle();
        // make_address fails for a host name, so an error here just means that the host is a name
        // and not an IP address.
        ErrorCode notIp;
        asio::ip::make_address(m_address.host, notIp);
        if (notIp) {
            // SNI carries host names and not IP addresses, so it is set in this branch alone. The
            // second call has OpenSSL compare the certificate with the name; without it a valid
            // certificate for another host would be accepted.
            SSL_set_tlsext_host_name(ssl, m_address.host.c_str());
            SSL_set1_host(ssl, m_address.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_address.host.c_str());
        }
        m_ws->next_layer().set_verify_mode(asio::ssl::verify_peer);
        Lowest().expires_after(m_timeout);
        m_ws->next_layer().async_handshake(
            asio::ssl::stream_base::client, Step([](Session& self, ErrorCode error) {
                if (!error)
                    return self.Handshake();
                // The handshake error alone does not tell why a certificate was refused; the
                // verify result does. It stays X509_V_OK when the failure has another cause, such
                // as a time-out or a peer that does not speak TLS.
                long verified = SSL_get_verify_result(self.m_ws->next_layer().native_handle());
                if (verified != X509_V_OK) {
                    bool hostName = verified == X509_V_ERR_HOSTNAME_MISMATCH ||
                                    verified == X509_V_ERR_IP_ADDRESS_MISMATCH;
                    return self.Finish(
                        "The certificate of " + self.m_where +
                            " was refused: " + X509_verify_cert_error_string(verified) +
                            (hostName ? "; the certificate is for another host name"
                                      : "; if the server's certificate comes from a private CA, give "
                                        "that CA's certificate with --ca-file"),
                        Abnormal, NotOpened);
                }
                std::string failure = error == beast::error::timeout
                                          ? "no answer within " + Duration(self.m_timeout)
                                          : error.message();
                self.Finish("The TLS handshake with " + self.m_where + " failed: " + failure +
                                "; check that the server speaks TLS on that port",
                            Abnormal, NotOpened);
            }));
    }

    void Handshake() {
        // The WebSocket stream has timers of its own. A deadline left on the TCP layer would cut
        // the open connection when it ran out.
        Lowest().expires_never();
        // The handshake time-out covers the opening and the close handshake alike.
        m_ws->set_option(ws::stream_base::timeout{m_timeout, ws::stream_base::none(), false});
        m_ws->set_option(ws::stream_base::decorator([](ws::request_type& request) {
            request.set(beast::http::field::user_agent, "quenmark-player");
        }));
        m_ws->read_message_max(MaxMessageBytes);
        // Each message goes out as one frame. A client has to mask what it sends, which takes the
        // data through the write buffer, so a larger buffer means fewer separate writes for a big
        // message.
        m_ws->auto_fragment(false);
        m_ws->write_buffer_bytes(256 * 1024);
        // Called during a read for ping, pong and close frames. Closing is thus raised when the
        // peer's close frame arrives, ahead of the Close event from Finish. The stream holding
        // this callback is a member, so the plain this stays valid.
        m_ws->control_callback([this](ws::frame_type kind, beast::string_view) {
            if (kind == ws::frame_type::close)
                Emit({Event::Kind::Closing});
        });
        m_ws->async_handshake(
            m_response, m_address.HostHeader(), m_address.resource, Step([](Session& self, ErrorCode error) {
                if (error == ws::error::upgrade_declined)
                    return self.Finish("The server answered \"" +
                                           std::to_string(self.m_response.result_int()) + " " +
                                           std::string(self.m_response.reason()) +
                                           "\" instead of accepting the WebSocket connection; check that the "
                                           "address's path is a WebSocket endpoint",
                                       Abnormal, NotOpened);
                if (error == beast::error::timeout)
                    return self.Finish("The server did not answer the WebSocket handshake within " +
                                           Duration(self.m_timeout) +
                                           "; check that the address leads to a WebSocket server",
                                       Abnormal, NotOpened);
                if (error)
                    return self.Finish("The WebSocket handshake with " + self.m_where +
                                           " failed: " + error.message() +
                                           "; check that the address leads to a WebSocket server",
                                       Abnormal, NotOpened);
                // The phase changes before Open is raised, so a Send made in answer to that event
                // is accepted. Reading starts afterwards, so Open comes before the first message.
                self.m_phase = Phase::Open;
                self.Emit({Event::Kind::Open});
                self.Read();
            }));
    }

    // ---- Messages ----------------------------------------------------------------------------

    void Read() {
        m_reading = true;
        m_ws->async_read(m_in, Step([](Session& self, ErrorCode error, size_t) {
                             self.m_reading = false;
                             if (error)
                                 return self.Failed(error);
                             std::string data = beast::buffers_to_string(self.m_in.data());
                             self.m_in.clear();
                             // clear() keeps the capacity, so without this one large message would
                             // hold its memory for as long as the connection lasts.
                             if (self.m_in.capacity() > 1024 * 1024)
                                 self.m_in.shrink_to_fit();
                             // Counted here and taken off again in Taken, after the sink has run.
                             // An aborted session raises nothing, so its counts no longer fall for
                             // new messages; that is why Full ignores them then.
                             self.m_waitingMessages += 1;
                             self.m_waitingBytes += data.size();
                             self.Emit({Event::Kind::Message, self.m_ws->got_binary(), std::move(data)});
                             if (!self.Full())
                                 self.Read();
                         }));
    }

    // The limits are tested after a message was added, so the last one may overshoot the byte
    // limit. While reading rests, data waits in the socket buffers and TCP slows the server down.
    bool Full() const {
        return !m_aborted && (m_waitingMessages >= MaxWaitingMessages || m_waitingBytes >= MaxWaitingBytes);
    }

    // The main thread raised a message; reading goes on once there is room.
    void Taken(size_t bytes) {
        m_waitingMessages -= 1;
        m_waitingBytes -= bytes;
        ResumeReading();
    }

    // The stream allows one read at a time, and messages may be taken while a read is running or
    // after the session has ended, so both cases are ruled out first.
    void ResumeReading() {
        if (m_phase != Phase::Finished && !m_reading && !Full())
            Read();
    }

    // Keeps one write in flight, as the stream demands, and is called again from its completion.
    // Once the queue is empty a requested close starts, and m_closeStarted keeps it from starting
    // twice.
    void WriteNext() {
        if (m_writing || m_phase != Phase::Open)
            return;
        if (m_outgoing.empty()) {
            if (m_closeRequest && !m_closeStarted)
                StartClose();
            return;
        }
        m_writing = true;
        m_ws->binary(m_outgoing.front().binary);
        m_ws->async_write(asio::buffer(m_outgoing.front().data),
                          Step([](Session& self, ErrorCode error, size_t) {
                              self.m_writing = false;
                              self.m_outgoing.pop_front();
                              // A broken connection is reported by the reading side.
                              if (!error)
                                  self.WriteNext();
                          }));
    }

    // What was sent before the close goes first.
    void RequestClose(uint16_t code, std::string reason) {
        // The first request wins; a later code or reason is ignored. If a write is running,
        // WriteNext below returns at once and the completion of the last write starts the close.
        if (m_closeRequest)
            return;
        m_closeRequest = ws::close_reason(static_cast<ws::close_code>(code), reason);
        WriteNext();
    }

    void StartClose() {
        m_closeStarted = true;
        m_ws->async_close(*m_closeRequest, Step([](Session& self, ErrorCode error) {
            if (error)
                return self.Failed(error);
            self.Closed();
        }));
    }

    void Closed() {
        // Holds what the peer's close frame carried. A frame without a code shows as none, which
        // is passed on as NoStatus.
        const ws::close_reason& reason = m_ws->reason();
        uint16_t code = reason.code == ws::close_code::none ? static_cast<uint16_t>(CloseStatusCode::NoStatus)
                                                            : static_cast<uint16_t>(reason.code);
        Finish("", code, std::string(reason.reason.data(), reason.reason.size()));
    }

    // Both the reading side and the close handshake report here. Whichever ends the session first
    // decides the outcome, since Step then drops the other.
    void Failed(ErrorCode error) {
        if (error == ws::error::closed)
            return Closed();
        // A read cut short by the close handshake, which then reports the end.
        if (error == asio::error::operation_aborted && m_closeStarted)
            return;
        if (error == beast::error::timeout && m_closeStarted)
            return Finish("The server did not answer the close within " + Duration(m_timeout) +
                              "; the connection was ended",
                          Abnormal, "No answer to the close");
        if (error == ws::error::message_too_big)
            return Finish("The server sent a message larger than " + MiB(MaxMessageBytes) +
                              "; the connection was closed with 1009 (MessageTooBig)",
                          static_cast<uint16_t>(CloseStatusCode::MessageTooBig), "Message too big");
        // protocol_violation is a condition that matches a group of errors, bad_frame_payload
        // among them, so the inner test picks the more exact close code.
        if (error == ws::condition::protocol_violation) {
            bool badText = error == ws::error::bad_frame_payload;
            auto code = badText ? CloseStatusCode::InvalidPayload : CloseStatusCode::ProtocolError;
            return Finish("The server broke the WebSocket protocol: " + error.message() +
                              (badText ? " (a text message that is not valid UTF-8)" : ""),
                          static_cast<uint16_t>(code), CloseStatusName(static_cast<uint16_t>(code)));
        }
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated)
            return Finish("The server closed the connection without a close handshake", Abnormal, Lost);
        Finish("The connection to the server was lost: " + error.message(), Abnormal, Lost);
    }

    // Ends the connection and raises the error, when there is one, then the close.
    void Finish(const std::string& error, uint16_t code, const std::string& reason) {
        if (m_phase == Phase::Finished)
            return;
        // Set before the socket is closed, so the completions this causes find the session
        // finished. Together with the check above it limits a session to one Close event.
        m_phase = Phase::Finished;
        m_resolver.cancel();
        // No stream exists yet when the CA file could not be used.
        if (m_ws) {
            ErrorCode ignored;
            Lowest().socket().close(ignored);
        }
        if (!error.empty())
            Emit({Event::Kind::Error, false, error});
        Emit({Event::Kind::Close, false, reason, code});
    }

    void Emit(Event event) {
        if (m_aborted)
            return;
        engine::MainLoop::Post([self = this->shared_from_this(), event = std::move(event)]() mutable {
            // Kind and size are read before the event is moved into the sink, as a moved-from
            // string need not keep its size.
            bool message = event.kind == Event::Kind::Message;
            size_t bytes = event.data.size();
            self->m_sink(std::move(event));
            // Reported after the sink has returned, so a slow sink holds back reading instead of
            // letting messages pile up without limit.
            if (message)
                self->OnNetwork([bytes](Session& session) { session.Taken(bytes); });
        });
    }

    WebSocketAddress m_address;
    std::string m_where;
    std::chrono::milliseconds m_timeout;
    EventSink m_sink;

    // On the network thread only.
    tcp::resolver m_resolver;
    // Declared before m_ws, so the context is destroyed after the stream that uses it.
    std::optional<asio::ssl::context> m_tls;
    std::optional<ws::stream<Stream>> m_ws;
    ws::response_type m_response;
    beast::flat_buffer m_in;
    std::deque<Outgoing> m_outgoing;
    std::optional<ws::close_reason> m_closeRequest;
    Phase m_phase = Phase::Opening;
    bool m_reading = false;
    bool m_writing = false;
    bool m_closeStarted = false;
    bool m_aborted = false;
    size_t m_waitingMessages = 0;
    size_t m_waitingBytes = 0;
};

// An address that cannot be used fails like a connection that cannot be opened.
class Refused final : public ClientConnection {
public:
    void Send(bool, std::string) override {}
    void Close(uint16_t, std::string) override {}
    void Abort() override {}
};

} // namespace

// A bad address gives a handle too, so callers need no null check. Its error and close go through
// the main loop in the same order as those of a session that fails to open.
std::shared_ptr<ClientConnection> ClientConnection::Start(std::string address,
                                                          std::chrono::milliseconds timeout, EventSink sink) {
    std::string error;
    auto parsed = WebSocketAddress::Parse(address, error);
    if (!parsed) {
        engine::MainLoop::Post([sink, error] {
            sink({Event::Kind::Error, false, error});
            sink({Event::Kind::Close, false, NotOpened, Abnormal});
        });
        return std::make_shared<Refused>();
    }
    if (parsed->secure) {
        auto session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            std::move(*parsed), timeout, std::move(sink));
        session->Begin();
        return session;
    }
    auto session = std::make_shared<Session<beast::tcp_stream>>(std::move(*parsed), timeout, std::move(sink));
    session->Begin();
    return session;
}

} // namespace websocket
