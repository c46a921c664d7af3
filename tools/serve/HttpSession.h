#pragma once

// One HTTP/1.1 connection of the content server, driven by Beast on the server's event loop: the
// probe path, files below the root with byte ranges, the log upload streamed to its file, and the
// hand-over of a WebSocket upgrade on the echo path. Keep-alive; a connection that does not send a
// whole request head within the head time-out is dropped, as is one that stops reading or sending
// in the middle of a message for longer than a fixed time.

#include "tools/serve/StaticFiles.h"
#include "tools/serve/UploadStore.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace serve {

// What every connection shares; not changed once the server runs.
struct ServedSite {
    StaticFiles files;
    UploadStore* uploads = nullptr; // null when uploads are off
    std::chrono::milliseconds headTimeout;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    static constexpr const char* EchoPath = "/echo";

    HttpSession(boost::asio::ip::tcp::socket socket, const ServedSite& site);

    void Start();

private:
    using TextResponse = boost::beast::http::response<boost::beast::http::string_body>;

    void ReadHead();
    void OnHead(boost::beast::error_code error);
    void Answer();
    void BeginUpload();
    void ReadBody();
    void OnBody(boost::beast::error_code error);

    TextResponse Text(boost::beast::http::status status, std::string text) const;
    template <class Body> void Send(boost::beast::http::response<Body> response);
    template <class Message, class Serializer>
    void WriteSome(std::shared_ptr<Message> message, std::shared_ptr<Serializer> serializer, bool keepAlive);
    void CloseAfterAnswer();
    void DrainSome();

    boost::beast::tcp_stream m_stream;
    const ServedSite& m_site;
    boost::beast::flat_buffer m_buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> m_parser;
    std::unique_ptr<UploadStore::Upload> m_upload;
    std::unique_ptr<char[]> m_piece; // body and drain buffer, only while one is needed
};

} // namespace serve
