#pragma once

// A Beast message body made of a byte range of a file, read in pieces while it is sent, so a
// large file or range costs one small buffer per connection.

#include <boost/beast/core/file.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace serve {

struct FileRangeBody {
    struct value_type {
        boost::beast::file file;
        uint64_t offset = 0;
        uint64_t length = 0;
    };

    static uint64_t size(const value_type& body) { return body.length; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(boost::beast::http::header<isRequest, Fields>&, value_type& body)
            : m_body(body), m_remaining(body.length) {}

        void init(boost::beast::error_code& error) { m_body.file.seek(m_body.offset, error); }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error) {
            error = {};
            if (m_remaining == 0)
                return boost::none;
            size_t want = static_cast<size_t>(std::min<uint64_t>(m_remaining, sizeof m_buffer));
            size_t got = m_body.file.read(m_buffer, want, error);
            if (error)
                return boost::none;
            if (got == 0) {
                // The file became shorter than announced; the answer cannot be completed.
                error = boost::beast::http::error::short_read;
                return boost::none;
            }
            m_remaining -= got;
            return {{const_buffers_type(m_buffer, got), m_remaining > 0}};
        }

    private:
        value_type& m_body;
        uint64_t m_remaining;
        char m_buffer[16 * 1024];
    };
};

} // namespace serve
