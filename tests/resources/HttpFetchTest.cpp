#include "resources/HttpFetch.h"
#include "resources/PackageManifest.h"
#include "tests/resources/PackageFixture.h"
#include "tests/support/PeerHttpServer.h"

#include <gtest/gtest.h>

using namespace resources;
using testing_support::PeerHttpServer;
using testing_support::RecordedRequest;
using testing_support::ResponseWriter;

// A body arrives whole whether or not its length is announced; an announced one lands in a string
// with the room after it that the caller asked for, so the manifest reader takes it without a copy.
TEST(HttpFetchTest, BodyWithAndWithoutContentLength) {
    const std::string body = resources_test::Bytes(300 * 1024, 3);
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "Content-Length" : "no Content-Length, closed after the body");
        PeerHttpServer server([&](const RecordedRequest&, ResponseWriter& writer) {
            writer.CloseConnection();
            if (writer.WriteHead(200, {}, announced ? std::optional<uint64_t>(body.size()) : std::nullopt))
                writer.Write(body);
        });
        server.Start();
        std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/m.json";
        auto fetched = HttpFetch::Get(url, 10, 1 << 20, {}, PackageManifest::JsonPadding);
        ASSERT_TRUE(fetched) << fetched.ErrorMessage();
        EXPECT_TRUE(fetched.Value() == body);
        if (announced) {
            size_t room = fetched.Value().capacity() - fetched.Value().size();
            EXPECT_GE(room, PackageManifest::JsonPadding);
            EXPECT_LT(room, 4096u) << "grown piece by piece";
        }
        auto tooSmall = HttpFetch::Get(url, 10, int64_t(body.size()) - 1, {}, PackageManifest::JsonPadding);
        EXPECT_FALSE(tooSmall);
    }
}
