/*
 * Checks how records turn into JSON text and back, using two small record types, one of which
 * holds a list of the other. The tests cover the exact text written, the values kept for missing
 * members, and the limits of the number fields. Text that does not fit, or is nested too deep,
 * must end in a JsonException rather than in a partly filled record.
 */
#include "engine/core/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using engine::JsonException;
using engine::JsonUtility;

namespace {

struct Part {
    std::string label;
    int32_t weight = 1;
};
// Names the fields that are read and written, in the order in which they appear in the text.
QUENMARK_JSON_RECORD(Part, label, weight)

struct Sample {
    std::string name = "unnamed";
    uint16_t port = 80;
    int32_t level = -1;
    bool enabled = true;
    // Starts as an empty list, not as null, so a test can tell a missing member (the list stays
    // empty) from an explicit null (the pointer is null).
    std::shared_ptr<std::vector<std::shared_ptr<Part>>> parts =
        std::make_shared<std::vector<std::shared_ptr<Part>>>();
};
QUENMARK_JSON_RECORD(Sample, name, port, level, enabled, parts)

} // namespace

TEST(JsonTest, ARecordBecomesCompactTextWithItsFieldsInDeclarationOrder) {
    Sample sample;
    sample.name = "z";
    sample.port = 65535;
    sample.level = -5;
    sample.enabled = false;
    sample.parts->push_back(std::make_shared<Part>(Part{"a", 2}));
    EXPECT_EQ(JsonUtility::ToJson(sample),
              R"({"name":"z","port":65535,"level":-5,"enabled":false,"parts":[{"label":"a","weight":2}]})");

    auto back = JsonUtility::FromJson<Sample>(JsonUtility::ToJson(sample));
    EXPECT_EQ(back.name, "z");
    EXPECT_EQ(back.port, 65535);
    EXPECT_EQ(back.level, -5);
    EXPECT_FALSE(back.enabled);
    ASSERT_EQ(back.parts->size(), 1u);
    EXPECT_EQ((*back.parts)[0]->label, "a");
    EXPECT_EQ((*back.parts)[0]->weight, 2);
}

TEST(JsonTest, MissingMembersKeepTheValuesOfANewRecordAndNullIsNoObject) {
    // The unknown member is passed over without an error, whatever its value is.
    auto sample = JsonUtility::FromJson<Sample>(R"({"level":3,"unknown":[1,2]})");
    EXPECT_EQ(sample.name, "unnamed");
    EXPECT_EQ(sample.port, 80);
    EXPECT_EQ(sample.level, 3);
    ASSERT_TRUE(sample.parts);
    EXPECT_TRUE(sample.parts->empty());

    EXPECT_FALSE(JsonUtility::FromJson<Sample>(R"({"parts":null})").parts);
    EXPECT_FALSE(JsonUtility::FromJson<std::shared_ptr<Sample>>("null"));
    Sample noParts;
    noParts.parts = nullptr;
    EXPECT_EQ(JsonUtility::ToJson(noParts),
              R"({"name":"unnamed","port":80,"level":-1,"enabled":true,"parts":null})");
}

TEST(JsonTest, TextThatDoesNotFitTheRecordIsAnError) {
    // The cases run from text that is no JSON, through JSON that is no object, to members of the
    // wrong type or just out of range: 65536 is one more than a uint16_t holds. The last one puts
    // the wrong type inside a list element, so the check must reach nested records too.
    const char* cases[] = {
        "",
        "not json",
        R"({"name":"cut)",
        "[1,2]",
        "42",
        R"({"name":7})",
        R"({"port":"80"})",
        R"({"port":65536})",
        R"({"port":-1})",
        R"({"port":80.5})",
        R"({"level":2147483648})",
        R"({"level":-2147483649})",
        R"({"enabled":1})",
        R"({"parts":{}})",
        R"({"parts":[{"weight":true}]})",
    };
    for (const char* text : cases)
        EXPECT_THROW(JsonUtility::FromJson<Sample>(text), JsonException) << text;
}

TEST(JsonTest, NumbersAtTheLimitsOfTheirFieldsAreRead) {
    auto high = JsonUtility::FromJson<Sample>(R"({"port":65535,"level":2147483647})");
    EXPECT_EQ(high.port, 65535);
    EXPECT_EQ(high.level, 2147483647);
    auto low = JsonUtility::FromJson<Sample>(R"({"port":0,"level":-2147483648})");
    EXPECT_EQ(low.port, 0);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(low.level, -2147483647 - 1);
}

TEST(JsonTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    Sample sample;
    sample.name = "bad \xFF byte";
    // The byte FF never occurs in UTF-8. It becomes the three bytes of U+FFFD, and the text around
    // it is kept.
    const std::string expected = "{\"name\":\"bad \xEF\xBF\xBD byte\",";
    EXPECT_EQ(JsonUtility::ToJson(sample).substr(0, expected.size()), expected);
}

TEST(JsonTest, TextNestedDeeperThanTheLimitIsRefusedWithoutExhaustingTheStack) {
    auto nested = [](int depth, const std::string& inner) {
        return std::string(static_cast<size_t>(depth), '[') + inner +
               std::string(static_cast<size_t>(depth), ']');
    };
    const int limit = engine::MaxJsonDepth;
    // At the limit itself parsing still works: 100 opening brackets, the digit and 100 closing
    // ones are written back as 201 characters.
    EXPECT_EQ(engine::ParseJson(nested(limit, "1")).dump().size(), static_cast<size_t>(2 * limit + 1));
    for (int depth : {limit + 1, 100000}) {
        try {
            // A list is also the wrong type for port, so the exception alone would prove little;
            // the message has to name the depth as the reason.
            JsonUtility::FromJson<Sample>(R"({"port":)" + nested(depth, "") + "}");
            ADD_FAILURE() << depth << ": read";
        } catch (const JsonException& error) {
            EXPECT_NE(std::string(error.what()).find("nested more than 100 deep"), std::string::npos)
                << depth << ": " << error.what();
        }
        EXPECT_THROW(engine::ParseJson(nested(depth, "1")), JsonException) << depth;
    }
}
