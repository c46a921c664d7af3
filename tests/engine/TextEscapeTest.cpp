/*
 * Runs a table of strings through EscapeControlCharacters and compares each result with the text
 * expected.
 */
#include "engine/core/TextEscape.h"

#include <gtest/gtest.h>

TEST(TextEscapeTest, ControlCharactersAndBackslashesAreWrittenAsEscapesAndAllElseStays) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The explicit length 3 keeps the null inside the string; the bytes of UTF-8 letters must come
    // back unchanged.
    const Case cases[] = {
        {std::string("a\0b", 3), "a\\0b"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\x1b[31m", "\\x1B[31m"},
        {"\x7f\x01", "\\x7F\\x01"},
        {"C:\\games", "C:\\\\games"},
        {"h\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6rld"},
        {"", ""},
    };
    for (auto& test : cases)
        EXPECT_EQ(engine::EscapeControlCharacters(test.text), test.shown) << test.shown;
}
