#include "websocket/ClientHandshake.h"
#include "websocket/WebSocketAddress.h"
#include "websocket/protocol/HandshakeKey.h"

#include <gtest/gtest.h>

using namespace websocket;

TEST(WebSocketAddressTest, TakesAddressesApart) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        const char* resource;
        const char* hostHeader;
    };
    // The rows cover the defaults: a missing port becomes 80, a missing path becomes "/", and a
    // query without a path gets the slash in front. Port 80 is left out of the Host header even
    // when the address spells it out. IPv6 brackets are dropped from the host but kept in the
    // header, where they separate the address from the port.
    Case cases[] = {
        {"ws://127.0.0.1:8080/echo", "127.0.0.1", 8080, "/echo", "127.0.0.1:8080"},
        {"WS://Example.org", "Example.org", 80, "/", "Example.org"},
        {"ws://host?x=1", "host", 80, "/?x=1", "host"},
        {"ws://host:80/a/b?c=d", "host", 80, "/a/b?c=d", "host"},
        {"ws://[::1]:9000/chat", "::1", 9000, "/chat", "[::1]:9000"},
        {"  ws://host/  ", "host", 80, "/", "host"},
    };
    for (auto& c : cases) {
        std::string error;
        auto address = WebSocketAddress::Parse(c.text, error);
        // Stops before the empty result would be dereferenced below.
        ASSERT_TRUE(address) << c.text << ": " << error;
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
    // Port 0 and 65536 lie just outside the range, and "80a" shows that digits followed by
    // something else are no port either. "says" is a fragment of the message, so the rest of the
    // wording can change freely.
    Case cases[] = {
        {"", "No WebSocket address"},
        {"wss://example.org/", "secure WebSocket addresses are not supported"},
        {"http://example.org/", "must start with ws://"},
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

namespace {

// Builds a correct answer for the key. extra goes in before the blank line that ends the head, so
// each header in it must bring its own line end.
std::string Answer(const std::string& key, const std::string& extra = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
           HandshakeKey::AcceptFor(key) + "\r\n" + extra + "\r\n";
}

} // namespace

TEST(ClientHandshakeTest, RequestAsksForVersion13WithTheKey) {
    std::string error;
    // A fixed key lets the whole request be compared as text, including the header order.
    ClientHandshake handshake(*WebSocketAddress::Parse("ws://127.0.0.1:9001/echo?room=1", error),
                              "a2V5a2V5a2V5a2V5a2V5aw==");
    EXPECT_EQ(handshake.Request(), "GET /echo?room=1 HTTP/1.1\r\n"
                                   "Host: 127.0.0.1:9001\r\n"
                                   "Upgrade: websocket\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "\r\n");
}

TEST(ClientHandshakeTest, ChecksTheAnswer) {
    std::string error;
    std::string key = HandshakeKey::NewKey();
    ClientHandshake handshake(*WebSocketAddress::Parse("ws://host/", error), key);
    // Check returns the problem it found, so an empty result means the answer was accepted.
    EXPECT_FALSE(handshake.Check(Answer(key)));
    // Header names and the upgrade token in any case, Connection as a list.
    EXPECT_FALSE(
        handshake.Check("HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n"
                        "sec-websocket-accept: " +
                        HandshakeKey::AcceptFor(key) + "\r\n\r\n"));

    struct Case {
        std::string head;
        const char* says;
    };
    // Each bad head departs from a good answer in one respect, so the expected words show which
    // check caught it. An accept value for another key and a missing one give the same message.
    // Extensions and subprotocols are refused because the request never offers any.
    Case cases[] = {
        {"SSH-2.0-OpenSSH\r\n\r\n", "not HTTP"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "\"404 Not Found\""},
        {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             HandshakeKey::AcceptFor(key) + "\r\n\r\n",
         "Upgrade: websocket"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
             HandshakeKey::AcceptFor(key) + "\r\n\r\n",
         "Connection: Upgrade"},
        {Answer(HandshakeKey::NewKey()), "does not match the key"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "does not match the key"},
        {Answer(key, "Sec-WebSocket-Extensions: permessage-deflate\r\n"), "permessage-deflate"},
        {Answer(key, "Sec-WebSocket-Protocol: chat\r\n"), "subprotocol"},
        {"HTTP/1.1 101 Switching Protocols\r\nbroken line\r\n\r\n", "malformed header"},
    };
    for (auto& c : cases) {
        auto problem = handshake.Check(c.head);
        ASSERT_TRUE(problem) << c.head;
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
}
