/*
 * Checks that a Result carries either a value or an error, and that errors travel up a call chain
 * as they are. Parse makes the first Result from text, and CheckPort turns it into a Result<void>,
 * either passing Parse's error on or adding a range error of its own. The tests read both through
 * the bool conversion, Value and ErrorMessage.
 */
#include "engine/core/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using engine::Error;
using engine::Result;

namespace {

Result<int> Parse(const std::string& text) {
    // Empty text needs its own check: find_first_not_of finds nothing in it, so it would reach
    // stoi, which throws when there are no digits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return Error{"'" + text + "' is not a number"};
    return std::stoi(text);
}

// A caller that hands the error of the work below on as its own.
Result<void> CheckPort(const std::string& text) {
    auto port = Parse(text);
    if (!port)
        return std::move(port).TakeError();
    if (port.Value() > 65535)
        return Error{"port " + text + " is above 65535"};
    // Empty braces make the successful Result<void>, whose ErrorMessage is "".
    return {};
}

} // namespace

TEST(ResultTest, CarriesEitherTheValueOrTheReasonThereIsNone) {
    auto ok = Parse("8080");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.Value(), 8080);
    EXPECT_EQ(ok.ErrorMessage(), "");

    auto refused = Parse("80a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.ErrorMessage(), "'80a' is not a number");
}

TEST(ResultTest, AskingAFailedResultForItsValueIsTheCallersMistake) {
    auto refused = Parse("");
    try {
        (void)refused.Value();
        FAIL() << "a failed result gave a value";
    } catch (const std::logic_error& error) {
        // The exception carries the stored error text, so a wrong Value call still tells why there
        // was no value.
        EXPECT_NE(std::string(error.what()).find("'' is not a number"), std::string::npos) << error.what();
    }
}

TEST(ResultTest, AnErrorIsHandedOnUnchangedAndSuccessGivesNothing) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {{"443", ""}, {"x", "'x' is not a number"}, {"70000", "port 70000 is above 65535"}};
    for (auto& c : cases) {
        auto checked = CheckPort(c.text);
        EXPECT_EQ(checked.IsOk(), std::string(c.error).empty()) << c.text;
        EXPECT_EQ(checked.ErrorMessage(), c.error) << c.text;
    }
}

TEST(ResultTest, HoldsValuesThatCanOnlyBeMoved) {
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    // Value is called on an rvalue so that the unique_ptr can be moved out; it cannot be copied.
    std::unique_ptr<int> taken = std::move(made).Value();
    EXPECT_EQ(*taken, 7);
}
