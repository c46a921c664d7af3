/*
 * Tests the protocol layers from the bottom up, without sockets: hashing, Base64, UTF-8, frames
 * and whole messages. Bytes builds exact wire data and Hex makes digests comparable as text. The
 * readers are used in the same way throughout: Append puts in bytes as they arrive, and Next is
 * called until it wants more data or fails. FrameReader yields single frames, while MessageReader
 * joins fragments and also checks text and close payloads. On failure, both keep an error with the
 * close code that describes the fault.
 */
#include "websocket/protocol/Base64.h"
#include "websocket/protocol/CloseStatus.h"
#include "websocket/protocol/Frame.h"
#include "websocket/protocol/HandshakeKey.h"
#include "websocket/protocol/MessageReader.h"
#include "websocket/protocol/Sha1.h"
#include "websocket/protocol/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace websocket;

namespace {

// Writes two digits for each byte, the high half first: 0xda is split into 13 and 10 and becomes
// "da".
std::string Hex(const Sha1::Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Builds a string from byte values, zeros included. A plain literal would end at the first zero
// when converted to std::string, which would cut off many of the headers below.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes += char(value);
    return bytes;
}

} // namespace

// SHA-1 ---------------------------------------------------------------------------------------------

TEST(Sha1Test, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // FIPS 180 examples, then lengths around the padding boundary (55/56 bytes leave no room for the
    // length in the same block) and whole blocks.
    Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    };
    // The lengths 119 and 120 repeat the padding boundary one block later: 119 bytes plus the
    // marker byte and the 8-byte length make exactly 128, two blocks, while 120 bytes need a
    // third.
    for (auto& c : cases)
        EXPECT_EQ(Hex(Sha1::Hash(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Sha1Test, MillionAsInUnevenPieces) {
    Sha1 sha;
    // 7919 is not a multiple of 64 (123 blocks and 47 bytes), so successive updates start at
    // different places within a block and the hash has to carry a partly filled one over.
    std::string piece(7919, 'a');
    size_t left = 1000000;
    while (left > 0) {
        // The last piece is shorter: after 126 full pieces, 997794 bytes, 2206 are left.
        size_t take = std::min(left, piece.size());
        sha.Update(std::string_view(piece).substr(0, take));
        left -= take;
    }
    EXPECT_EQ(Hex(sha.Final()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Base64 and the handshake key ------------------------------------------------------------------------

TEST(Base64Test, RoundTripsAndRefusesLooseText) {
    struct Case {
        std::string bytes, text;
    };
    // The prefixes of "foobar" go through the three padding forms twice. The last row has a zero
    // byte and the character "/", which the letters do not reach.
    Case cases[] = {{"", ""},
                    {"f", "Zg=="},
                    {"fo", "Zm8="},
                    {"foo", "Zm9v"},
                    {"foob", "Zm9vYg=="},
                    {"fooba", "Zm9vYmE="},
                    {"foobar", "Zm9vYmFy"},
                    {Bytes({0xFF, 0xFE, 0x00}), "//4A"}};
    for (auto& c : cases) {
        EXPECT_EQ(Base64::Encode(c.bytes), c.text);
        EXPECT_EQ(Base64::Decode(c.text), c.bytes) << c.text;
    }
    // Besides wrong lengths, misplaced padding and foreign characters, this has texts whose unused
    // bits are not zero. "Zg==" is the one spelling of "f"; in "Zh==" the last character leaves a
    // stray 1 bit, and "Zm9=" does the same beside "Zm8=". Accepting those would give one value
    // several spellings.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm=v", "=m9v", "Zm9v!A=="})
        EXPECT_FALSE(Base64::Decode(bad)) << bad;
}

TEST(HandshakeKeyTest, AcceptOfTheProtocolsExample) {
    // A fixed pair from the WebSocket standard. It runs through both SHA-1 and Base64, so when it
    // fails, look at the tests of those two first.
    EXPECT_EQ(HandshakeKey::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HandshakeKeyTest, NewKeysAreSixteenRandomBytes) {
    std::string first = HandshakeKey::NewKey();
    std::string second = HandshakeKey::NewKey();
    // Decode gives an empty result for bad text, so this guards the dereference on the next line.
    ASSERT_TRUE(Base64::Decode(first));
    EXPECT_EQ(Base64::Decode(first)->size(), 16u);
    // Two equal keys of 16 random bytes are too unlikely to make this check unreliable.
    EXPECT_NE(first, second);
}

// UTF-8 -------------------------------------------------------------------------------------------------

TEST(Utf8Test, ValidityFollowsTheStrictRules) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The invalid rows sit at the edges of the rules, such as the first value above U+10FFFF
    // beside the last one allowed. The final row gives its length explicitly, because the literal
    // would otherwise end at its zero byte, and shows that a zero is valid text.
    Case cases[] = {
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true}, // é € 😀
        {"\xF4\x8F\xBF\xBF", true},                     // U+10FFFF
        {"\xC0\xAF", false},                            // overlong '/'
        {"\xE0\x80\xAF", false},                        // overlong
        {"\xED\xA0\x80", false},                        // a surrogate
        {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false}, // cut short
        {"\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (auto& c : cases)
        EXPECT_EQ(Utf8::IsValid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// The replacement is U+FFFD, which is EF BF BD in UTF-8. How many come out depends on how far a
// sequence was still well formed when it broke.
TEST(Utf8Test, DecodeReplacesEachIllFormedPartOnce) {
    EXPECT_EQ(Utf8::Decode("ok \xC3\xA9"), "ok \xC3\xA9");
    // A cut-short sequence is one part; a stray continuation byte is one part each.
    EXPECT_EQ(Utf8::Decode("a\xE2\x82"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf8::Decode("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // After ED, the second byte may go up to 9F. A0 therefore does not continue it, and ED, A0 and
    // 80 are replaced one by one.
    EXPECT_EQ(Utf8::Decode("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // Three correct bytes of a four-byte sequence count as one cut-short part, unlike the
    // surrogate above.
    EXPECT_EQ(Utf8::Decode("\xF0\x9F\x98"), "\xEF\xBF\xBD");
}

// Frames: the examples of RFC 6455, 5.7 ----------------------------------------------------------------

TEST(FrameTest, EncodesTheProtocolsExamples) {
    // 0x81 is the final-fragment bit 0x80 plus opcode 1 for text; 0x05 is the length, with the
    // mask bit clear.
    EXPECT_EQ((Frame{true, Opcode::Text, "Hello"}.Encode(std::nullopt)),
              Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
    // 0x85 is the mask bit plus length 5, followed by the key. The payload is combined with the
    // key by exclusive or: 0x48 with 0x37 gives 0x7f. The fifth byte starts the key over: 0x6f
    // with 0x37 gives 0x58.
    EXPECT_EQ((Frame{true, Opcode::Text, "Hello"}.Encode(MaskKey{0x37, 0xfa, 0x21, 0x3d})),
              Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // The two halves of a split "Hello": the first has its opcode but no final bit, giving 0x01,
    // and the second has the final bit with opcode 0, giving 0x80.
    EXPECT_EQ((Frame{false, Opcode::Text, "Hel"}.Encode(std::nullopt)),
              Bytes({0x01, 0x03, 0x48, 0x65, 0x6c}));
    EXPECT_EQ((Frame{true, Opcode::Continuation, "lo"}.Encode(std::nullopt)),
              Bytes({0x80, 0x02, 0x6c, 0x6f}));
    EXPECT_EQ((Frame{true, Opcode::Ping, "Hello"}.Encode(std::nullopt)),
              Bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));

    std::string medium = Frame{true, Opcode::Binary, std::string(256, 'x')}.Encode(std::nullopt);
    // A length byte of 0x7E, 126, says that two bytes of length follow, high byte first: 0x0100 is
    // 256. The header is then 4 bytes long.
    EXPECT_EQ(medium.substr(0, 4), Bytes({0x82, 0x7E, 0x01, 0x00}));
    EXPECT_EQ(medium.size(), 4u + 256);
    std::string large = Frame{true, Opcode::Binary, std::string(65536, 'x')}.Encode(std::nullopt);
    // 65536 no longer fits in two bytes, so 0x7F, 127, announces eight bytes of length and the
    // header grows to 10.
    EXPECT_EQ(large.substr(0, 10), Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}));
    // 125 is the largest length in the first byte; 65535 the largest in two.
    EXPECT_EQ(uint8_t(Frame{true, Opcode::Binary, std::string(125, 'x')}.Encode(std::nullopt)[1]), 125);
    EXPECT_EQ(uint8_t(Frame{true, Opcode::Binary, std::string(65535, 'x')}.Encode(std::nullopt)[1]), 126);
}

TEST(FrameReaderTest, ReadsFramesArrivingByteByByte) {
    MaskKey key{0x37, 0xfa, 0x21, 0x3d};
    // The second payload is longer than 65535 bytes, so both the shortest and the longest length
    // form arrive in pieces. Both frames are masked, as the reader requires here.
    std::string wire = Frame{true, Opcode::Text, "Hello"}.Encode(key) +
                       Frame{true, Opcode::Binary, std::string(70000, 'z')}.Encode(RandomMaskKey());
    FrameReader reader(FrameReader::Masking::Required, 1 << 20);
    std::vector<Frame> frames;
    for (char byte : wire) {
        reader.Append(std::string_view(&byte, 1));
        Frame frame;
        // The loop leaves on a failure as well as on a need for more data; the frame count below
        // would then be wrong.
        while (reader.Next(frame) == FrameReader::Status::Frame)
            frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, "Hello");
    EXPECT_EQ(frames[1].opcode, Opcode::Binary);
    // Equality also shows that the mask was undone at the right offset over 70000 separate
    // appends.
    EXPECT_EQ(frames[1].payload, std::string(70000, 'z'));
}

TEST(FrameReaderTest, RefusesMalformedFrames) {
    struct Case {
        const char* what;
        FrameReader::Masking masking;
        std::string wire;
        CloseStatusCode code;
    };
    auto client = FrameReader::Masking::Forbidden;
    // The first byte makes the early cases: 0xC1 has the reserved bit 0x40 set, 0x83 has the
    // unassigned opcode 3, and 0x09 is a ping without the final bit. The long close announces
    // 0x7E, 126 bytes, one more than a control frame may carry. The too big length is 0x100001,
    // one above the limit of 1 << 20. No announced payload is supplied, so the refusal must come
    // from the header alone.
    Case cases[] = {
        {"reserved bit", client, Bytes({0xC1, 0x00}), CloseStatusCode::ProtocolError},
        {"unknown opcode", client, Bytes({0x83, 0x00}), CloseStatusCode::ProtocolError},
        {"fragmented ping", client, Bytes({0x09, 0x00}), CloseStatusCode::ProtocolError},
        {"long close", client, Bytes({0x88, 0x7E, 0x00, 0x7E}), CloseStatusCode::ProtocolError},
        {"masked from a server", client, Bytes({0x81, 0x80, 1, 2, 3, 4}), CloseStatusCode::ProtocolError},
        {"unmasked from a client", FrameReader::Masking::Required, Bytes({0x81, 0x00}),
         CloseStatusCode::ProtocolError},
        {"top length bit", client, Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}),
         CloseStatusCode::ProtocolError},
        {"too big", client, Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 1}), CloseStatusCode::MessageTooBig},
    };
    for (auto& c : cases) {
        // Failure is permanent for a reader, so every case needs a new one.
        FrameReader reader(c.masking, 1 << 20);
        reader.Append(c.wire);
        Frame frame;
        ASSERT_EQ(reader.Next(frame), FrameReader::Status::Failed) << c.what;
        EXPECT_EQ(reader.Error().code, c.code) << c.what;
        EXPECT_FALSE(reader.Error().message.empty());
        // Once failed, nothing more is read.
        reader.Append(Bytes({0x81, 0x00}));
        // The bytes just added are a correct empty text frame, so it is the earlier failure that
        // keeps the reader from giving it out.
        EXPECT_EQ(reader.Next(frame), FrameReader::Status::Failed) << c.what;
    }
}

// Messages ----------------------------------------------------------------------------------------------

TEST(MessageReaderTest, JoinsFragmentsAroundControlFrames) {
    MessageReader reader(FrameReader::Masking::Forbidden, 1 << 20);
    // Five frames arrive in one piece and yield three messages. A control frame may come between
    // the fragments of a message and must not disturb the collected part.
    reader.Append(Frame{false, Opcode::Text, "Hel"}.Encode(std::nullopt) +
                  Frame{true, Opcode::Ping, "p"}.Encode(std::nullopt) +
                  Frame{false, Opcode::Continuation, "l"}.Encode(std::nullopt) +
                  Frame{true, Opcode::Continuation, "o"}.Encode(std::nullopt) +
                  Frame{true, Opcode::Binary, "b"}.Encode(std::nullopt));
    Message message;
    // The ping comes out first: it is complete, while the text around it still waits for its last
    // fragment.
    ASSERT_EQ(reader.Next(message), MessageReader::Status::Message);
    EXPECT_EQ(message.opcode, Opcode::Ping);
    EXPECT_EQ(message.payload, "p");
    ASSERT_EQ(reader.Next(message), MessageReader::Status::Message);
    EXPECT_EQ(message.opcode, Opcode::Text);
    EXPECT_EQ(message.payload, "Hello");
    ASSERT_EQ(reader.Next(message), MessageReader::Status::Message);
    EXPECT_EQ(message.opcode, Opcode::Binary);
    EXPECT_EQ(reader.Next(message), MessageReader::Status::NeedMore);
}

TEST(MessageReaderTest, UnicodeSplitAcrossFragmentsIsWhole) {
    MessageReader reader(FrameReader::Masking::Forbidden, 1 << 20);
    // The three bytes of the euro sign are split after the second. Neither fragment is valid UTF-8
    // alone, so the check has to work on the joined text.
    reader.Append(Frame{false, Opcode::Text, "\xE2\x82"}.Encode(std::nullopt) +
                  Frame{true, Opcode::Continuation, "\xAC"}.Encode(std::nullopt));
    Message message;
    ASSERT_EQ(reader.Next(message), MessageReader::Status::Message);
    EXPECT_EQ(message.payload, "\xE2\x82\xAC");
}

TEST(MessageReaderTest, RefusesBrokenMessages) {
    struct Case {
        const char* what;
        std::string wire;
        CloseStatusCode code;
    };
    // Makes unmasked frames, the form in which a server sends them, to suit readers that forbid
    // masking.
    auto frame = [](bool fin, Opcode opcode, std::string payload) {
        return Frame{fin, opcode, std::move(payload)}.Encode(std::nullopt);
    };
    // A close payload starts with a two-byte code, high byte first, so a single byte is malformed.
    // 0x03ED is 1005, which is reserved for "no status" and must not be sent; 0x03E7 is 999, below
    // the valid range. 0x03E8 is the valid 1000, so in that row the reason byte 0xFF is at fault.
    Case cases[] = {
        {"continuation first", frame(true, Opcode::Continuation, "x"), CloseStatusCode::ProtocolError},
        {"new message inside one", frame(false, Opcode::Text, "a") + frame(true, Opcode::Text, "b"),
         CloseStatusCode::ProtocolError},
        {"text not UTF-8", frame(true, Opcode::Text, "\xC0\xAF"), CloseStatusCode::InvalidPayload},
        {"one-byte close", frame(true, Opcode::Close, "\x03"), CloseStatusCode::ProtocolError},
        {"close code 1005", frame(true, Opcode::Close, Bytes({0x03, 0xED})), CloseStatusCode::ProtocolError},
        {"close code 999", frame(true, Opcode::Close, Bytes({0x03, 0xE7})), CloseStatusCode::ProtocolError},
        {"close reason not UTF-8", frame(true, Opcode::Close, Bytes({0x03, 0xE8, 0xFF})),
         CloseStatusCode::InvalidPayload},
        {"fragments too big",
         frame(false, Opcode::Binary, std::string(600, 'a')) +
             frame(true, Opcode::Continuation, std::string(600, 'a')),
         CloseStatusCode::MessageTooBig},
    };
    for (auto& c : cases) {
        // With a limit of 1000, each fragment of 600 bytes passes by itself and the joined 1200 do
        // not. The limit therefore has to hold for the message and not just for single frames.
        MessageReader reader(FrameReader::Masking::Forbidden, 1000);
        reader.Append(c.wire);
        Message message;
        // One call is enough even where two frames are needed, since an unfinished first fragment
        // is no message and the reader goes on to the next frame.
        ASSERT_EQ(reader.Next(message), MessageReader::Status::Failed) << c.what;
        EXPECT_EQ(reader.Error().code, c.code) << c.what;
    }
}

TEST(MessageReaderTest, CloseCodesAndReasons) {
    MessageReader reader(FrameReader::Masking::Forbidden, 1000);
    // Sends the code and reason through both directions, from Payload() to ParseClose, so the two
    // must agree on the layout.
    reader.Append(Frame{true, Opcode::Close, CloseReason{4000, "bye"}.Payload()}.Encode(std::nullopt));
    Message message;
    ASSERT_EQ(reader.Next(message), MessageReader::Status::Message);
    CloseReason close = MessageReader::ParseClose(message.payload);
    EXPECT_EQ(close.code, 4000);
    EXPECT_EQ(close.reason, "bye");
    // A close frame without a payload means no status.
    EXPECT_EQ(MessageReader::ParseClose("").code, static_cast<uint16_t>(CloseStatusCode::NoStatus));
    // The reverse of the empty payload above: a default CloseReason writes no bytes at all, not
    // even a code.
    EXPECT_EQ(CloseReason{}.Payload(), "");
    EXPECT_EQ(CloseStatusName(1000), "Normal");
    EXPECT_EQ(CloseStatusName(1006), "Abnormal");
    // Codes without a name are given as their number, so logs and messages still show them.
    EXPECT_EQ(CloseStatusName(4321), "4321");
}
