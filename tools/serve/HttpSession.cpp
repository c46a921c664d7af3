/*
 * Runs one connection as a chain of asynchronous steps. Each completion handler holds a shared
 * pointer to the session, so the session lives while an operation is pending and ends when a
 * handler returns without starting another. A request head leads to Answer, which picks a file, a
 * short text, an upload or the WebSocket hand-over. Uploads circle between ReadBody and OnBody
 * until the body is complete or refused. Final HTTP answers go through Send, which decides whether
 * the connection reads another head or is closed after a short drain.
 */
#include "tools/serve/HttpSession.h"

#include "Launcher/ServerSettingsPanel.h"
#include "ShareLib/ServerSpeedTester.h"
#include "tools/serve/ByteRange.h"
#include "tools/serve/EchoSession.h"
#include "tools/serve/FileRangeBody.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace serve {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// The text of the answer in OnHead spells this limit out as 16 KiB, so change both together.
constexpr size_t MaxHeadBytes = 16 * 1024;
// The ull suffix matters: 4 << 30 does not fit a 32-bit int. OnBody shifts right by 30 to print "4
// GiB", so a limit that is no whole number of GiB would be shown rounded down.
constexpr uint64_t MaxUploadBytes = 4ull << 30;
constexpr size_t PieceBytes = 64 * 1024;
// Longest pause inside a message (a body piece that does not arrive, an answer the peer does not read).
constexpr auto StallTimeout = std::chrono::seconds(30);
// How long a closing connection still takes in what the peer sends, so that it reads our answer
// before its own unsent body makes the close a reset.
constexpr auto DrainTime = std::chrono::seconds(2);

// Beast's HTTP parse errors share one category, and bad_target merely serves to get hold of it.
// The two excluded codes are in that category as well but mean that the peer closed the
// connection, so there is nobody to send a 400 to.
bool IsProtocolError(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

} // namespace

// The site is kept by reference and must outlive the session.
HttpSession::HttpSession(net::ip::tcp::socket socket, const ServedSite& site)
    : m_stream(std::move(socket)), m_site(site) {}

void HttpSession::Start() {
    // shared_from_this needs a shared_ptr that already owns the session, which is why the first
    // read starts here and not in the constructor.
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
}

// Requests -----------------------------------------------------------------------------------------

void HttpSession::ReadHead() {
    // A Beast parser handles a single message, so each request gets a new one. m_buffer is kept,
    // because it may already hold the first bytes of the next request.
    m_parser.emplace();
    m_parser->header_limit(MaxHeadBytes);
    m_parser->body_limit(MaxUploadBytes);
    // One deadline covers the whole head, so a peer that trickles single bytes does not extend it.
    // It also bounds the idle wait between two requests on a kept connection.
    m_stream.expires_after(m_site.headTimeout);
    http::async_read_header(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
}

void HttpSession::OnHead(beast::error_code error) {
    // This code also belongs to the category that IsProtocolError tests, so it has to be checked
    // first or the peer would get a plain 400.
    if (error == http::error::header_limit)
        return Send(
            Text(http::status::request_header_fields_too_large, "Request headers larger than 16 KiB\n"));
    if (IsProtocolError(error))
        return Send(Text(http::status::bad_request, "Malformed request: " + error.message() + "\n"));
    // Time-outs and peers that left end the connection without an answer.
    if (error)
        return;
    Answer();
}

void HttpSession::Answer() {
    // The path is an empty optional when the target cannot be decoded. It then equals none of the
    // fixed paths, and the request ends in the 404 of the upgrade branch, in the method check or
    // in Resolve's refusal.
    auto& request = m_parser->get();
    auto path = StaticFiles::DecodePath(request.target());
    if (beast::websocket::is_upgrade(request)) {
        if (path != EchoPath)
            return Send(Text(http::status::not_found,
                             "No WebSocket service here; the echo is at " + std::string(EchoPath) + "\n"));
        // The stream moves to the echo session, so this one must not touch it again. No new
        // operation is started here, and the session goes away with the current handler.
        std::make_shared<EchoSession>(std::move(m_stream))->Start(m_parser->release());
        return;
    }
    // Must come before the method check below, which would turn away the POST of an upload.
    if (path == ServerSettingsPanel::LogUploadPath)
        return BeginUpload();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        TextResponse response =
            Text(http::status::method_not_allowed,
                 std::string(request.method_string()) + " is not served here; use GET or HEAD\n");
        response.set(http::field::allow, "GET, HEAD");
        return Send(std::move(response));
    }
    if (path == ServerSpeedTester::ProbePath)
        return Send(Text(http::status::ok, "ok\n"));

    // Resolve gets the raw target because it decodes by itself. Passing the decoded path would
    // decode twice: "%2541" would become "%41" and then "A".
    auto file = m_site.files.Resolve(request.target());
    http::response<FileRangeBody> response;
    beast::error_code error;
    if (file)
        response.body().file.open(file->c_str(), beast::file_mode::read, error);
    // The size is asked for only once the file is open, and asking can fail too, so the error is
    // tested after both steps.
    uint64_t size = file && !error ? response.body().file.size(error) : 0;
    if (!file || error)
        return Send(Text(http::status::not_found, "Not found: " + std::string(request.target()) + "\n"));
    ByteRange range = ByteRange::Parse(request[http::field::range], size);
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        TextResponse refusal = Text(http::status::range_not_satisfiable,
                                    "Range outside of the file (" + std::to_string(size) + " bytes)\n");
        refusal.set(http::field::content_range, range.ContentRange(size));
        return Send(std::move(refusal));
    }
    response.set(http::field::content_type, StaticFiles::ContentTypeFor(*file));
    response.set(http::field::accept_ranges, "bytes");
    // For any other kind that gets here the whole file is sent and the status stays at the
    // response's default, 200.
    if (range.kind == ByteRange::Kind::Part) {
        response.result(http::status::partial_content);
        response.set(http::field::content_range, range.ContentRange(size));
        response.body().offset = range.first;
        response.body().length = range.length;
    } else {
        response.body().length = size;
    }
    Send(std::move(response));
}

// Uploads ------------------------------------------------------------------------------------------

void HttpSession::BeginUpload() {
    auto& request = m_parser->get();
    if (request.method() != http::verb::post) {
        TextResponse response = Text(http::status::method_not_allowed, "Logs are uploaded with POST\n");
        response.set(http::field::allow, "POST");
        return Send(std::move(response));
    }
    // The checks up to Begin run before any of the body is read from here. If a refusal leaves the
    // body unfinished, Send closes the connection instead of taking the rest for a new request.
    if (!m_site.uploads)
        return Send(Text(http::status::forbidden, "Uploads are off; start the server with --uploads DIR\n"));
    UploadStore::Answer refusal;
    m_upload = m_site.uploads->Begin(request[http::field::content_type], refusal);
    if (!m_upload)
        return Send(Text(static_cast<http::status>(refusal.status), refusal.text));
    m_piece = std::make_unique<char[]>(PieceBytes);
    // Beast reads as much as the buffer has room for; left at the head's size, that is a few bytes.
    m_buffer.reserve(PieceBytes);
    // The go-ahead is sent only after all checks have passed, so a client that waits for it never
    // sends a body that would be refused here.
    if (!beast::iequals(request[http::field::expect], "100-continue"))
        return ReadBody();
    // The asynchronous write keeps only a pointer to these bytes; as a string literal they outlive
    // this call.
    static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
    m_stream.expires_after(StallTimeout);
    net::async_write(m_stream, net::buffer(Continue),
                     [self = shared_from_this()](beast::error_code error, size_t) {
                         if (!error)
                             self->ReadBody();
                     });
}

void HttpSession::ReadBody() {
    // Tested before reading, so a request with an empty body also lands here, and Finish then
    // reports the incomplete form.
    if (m_parser->is_done()) {
        UploadStore::Answer answer = m_upload->Finish();
        m_upload.reset();
        // Gives back the room reserved for the upload but keeps unread bytes, which may belong to
        // the next request.
        m_buffer.shrink_to_fit();
        return Send(Text(static_cast<http::status>(answer.status), answer.text));
    }
    auto& body = m_parser->get().body();
    // The parser moves data and lowers size as it fills the piece, so both are set anew before
    // each read.
    body.data = m_piece.get();
    body.size = PieceBytes;
    m_stream.expires_after(StallTimeout);
    http::async_read_some(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code error, size_t) { self->OnBody(error); });
}

void HttpSession::OnBody(beast::error_code error) {
    // need_buffer only says that the piece is full. The bytes in it are valid and are fed on like
    // any others.
    if (error == http::error::need_buffer)
        error = {};
    if (error == http::error::body_limit) {
        m_upload.reset();
        return Send(
            Text(http::status::payload_too_large,
                 "Uploads larger than " + std::to_string(MaxUploadBytes >> 30) + " GiB are refused\n"));
    }
    // A time-out or a lost peer gets no answer. Dropping the upload removes its partial file.
    if (error) {
        m_upload.reset();
        return;
    }
    // size now holds the room left over: with 64536 of 65536 bytes free, 1000 have arrived.
    size_t got = PieceBytes - m_parser->get().body().size;
    if (!m_upload->Feed(std::string_view(m_piece.get(), got))) {
        // Copied out before the reset, which destroys the upload that holds the refusal.
        UploadStore::Answer refusal = m_upload->Refusal();
        m_upload.reset();
        return Send(Text(static_cast<http::status>(refusal.status), refusal.text));
    }
    ReadBody();
}

// Answers ------------------------------------------------------------------------------------------

HttpSession::TextResponse HttpSession::Text(http::status status, std::string text) const {
    // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
    TextResponse response(status, 11);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
    return response;
}

template <class Body> void HttpSession::Send(http::response<Body> response) {
    // Without a whole request read (a bad head, a refused body) the connection cannot go on.
    bool keepAlive =
        m_parser && m_parser->is_header_done() && m_parser->is_done() && m_parser->get().keep_alive();
    response.version(11);
    response.set(http::field::server, "quenmark-serve");
    // Set after the version, because whether a Connection header is needed depends on it: HTTP/1.1
    // keeps the connection by default and needs "close" to end it.
    response.keep_alive(keepAlive);
    response.prepare_payload();
    // prepare_payload has already set the length from the real body, so a HEAD answer carries the
    // same Content-Length as GET although only the header fields are moved into the empty message.
    if (m_parser && m_parser->is_header_done() && m_parser->get().method() == http::verb::head) {
        auto head = std::make_shared<http::response<http::empty_body>>(std::move(response.base()));
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        return WriteSome(std::move(head), std::move(serializer), keepAlive);
    }
    // The serializer refers to the message without owning it. WriteSome's handler therefore holds
    // both until the last piece is out.
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    auto serializer = std::make_shared<http::response_serializer<Body>>(*message);
    WriteSome(std::move(message), std::move(serializer), keepAlive);
}

// The answer goes out piece by piece, each piece with its own time-out, so a long download to a
// peer that keeps reading is never cut while one that stops reading is.
template <class Message, class Serializer>
void HttpSession::WriteSome(std::shared_ptr<Message> message, std::shared_ptr<Serializer> serializer,
                            bool keepAlive) {
    m_stream.expires_after(StallTimeout);
    http::async_write_some(
        m_stream, *serializer,
        [self = shared_from_this(), message, serializer, keepAlive](beast::error_code error, size_t) {
            if (error)
                return;
            if (!serializer->is_done())
                return self->WriteSome(message, serializer, keepAlive);
            if (keepAlive)
                return self->ReadHead();
            self->CloseAfterAnswer();
        });
}

void HttpSession::CloseAfterAnswer() {
    beast::error_code ignored;
    // Ends only the sending side: the peer sees the end of the answer while its own bytes can
    // still be read.
    m_stream.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    if (!m_piece)
        m_piece = std::make_unique<char[]>(PieceBytes);
    // Set once here and not in DrainSome, so the limit covers the whole drain however much the
    // peer keeps sending.
    m_stream.expires_after(DrainTime);
    DrainSome();
}

void HttpSession::DrainSome() {
    // What arrives is overwritten unread. The loop stops at the peer's close, an error or the
    // deadline; the last reference to the session then goes and the socket closes with it.
    m_stream.async_read_some(net::buffer(m_piece.get(), PieceBytes),
                             [self = shared_from_this()](beast::error_code error, size_t) {
                                 if (!error)
                                     self->DrainSome();
                             });
}

} // namespace serve
