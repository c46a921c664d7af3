/*
 * Checks WebSocketAddress::Parse from both sides with tables of addresses: one test compares the
 * parts of those that parse, the other looks for a telling piece of the error text for those that
 * do not. Parse fills the error string it is given, and its result tests false on failure.
 */
#include "websocket/WebSocketAddress.h"

#include <gtest/gtest.h>

using namespace websocket;

TEST(WebSocketAddressTest, TakesAddressesApart) {
    struct Case {
        const char* text;
        bool secure;
        const char* host;
        uint16_t port;
        const char* resource;
        const char* hostHeader;
    };
    Case cases[] = {
        {"ws://127.0.0.1:8080/echo", false, "127.0.0.1", 8080, "/echo", "127.0.0.1:8080"},
        {"WS://Example.org", false, "Example.org", 80, "/", "Example.org"},
        {"ws://host?x=1", false, "host", 80, "/?x=1", "host"},
        {"ws://host:80/a/b?c=d", false, "host", 80, "/a/b?c=d", "host"},
        {"ws://[::1]:9000/chat", false, "::1", 9000, "/chat", "[::1]:9000"},
        {"  ws://host/  ", false, "host", 80, "/", "host"},
        {"wss://example.org/live", true, "example.org", 443, "/live", "example.org"},
        {"WSS://example.org:80/", true, "example.org", 80, "/", "example.org:80"},
    };
    for (auto& c : cases) {
        std::string error;
        auto address = WebSocketAddress::Parse(c.text, error);
        // Fatal, since the checks below dereference the result.
        ASSERT_TRUE(address) << c.text << ": " << error;
        EXPECT_EQ(address->secure, c.secure) << c.text;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->resource, c.resource);
        EXPECT_EQ(address->HostHeader(), c.hostHeader);
    }
}

TEST(WebSocketAddressTest, SaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* says;
    };
    Case cases[] = {
        {"", "No WebSocket address"},
        {"http://example.org/", "must start with ws:// or wss://"},
        {"wss://", "has no host"},
        {"ws://", "has no host"},
        {"ws://:8080/", "has no host"},
        {"ws://host:/", "no port after it"},
        {"ws://host:0/", "from 1 to 65535"},
        {"ws://host:65536/", "from 1 to 65535"},
        {"ws://host:80a/", "from 1 to 65535"},
        {"ws://host/page#top", "fragment"},
        {"ws://user@host/", "user name"},
        {"ws://[::1/", "does not close it"},
        {"ws://host/a b", "percent-encode"},
    };
    for (auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WebSocketAddress::Parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}
