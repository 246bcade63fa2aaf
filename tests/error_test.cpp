/*
 * Checks how error text is sorted into classes and how errors are shown. Classification works on
 * plain message text, so the tests fix which class wins when a message fits several; the remaining
 * tests fix the labels, the hints and the two text forms of VeskError.
 */
#include "error.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(ClassifyError, GroupsAreTestedInOrder) {
    struct Case { std::string_view text; ErrorClass want; };
    // Most rows fit two groups, and the wanted class shows which is tested first: "validation
    // failed: rate limit" must be RateLimited, not Invalid, and "Circuit Breaker open: 503" must
    // be CircuitOpen, not Server.
    const Case cases[] = {
        {"Cancelled", ErrorClass::Cancelled},
        {"CANCELLED", ErrorClass::Cancelled},
        {"operation cancelled", ErrorClass::Other},             // no parentheses
        {"request (cancelled) after 503", ErrorClass::Cancelled},  // cancelled before server
        {"504 Gateway Timeout", ErrorClass::Server},            // server before timeout
        {"unauthorized: session expired or invalid", ErrorClass::Auth},  // auth before invalid
        {"service unavailable", ErrorClass::Server},
        {"not found", ErrorClass::Other},
        {"Circuit Breaker open: 503", ErrorClass::CircuitOpen},
        {"validation failed: rate limit", ErrorClass::RateLimited},
        {"stream idle for 300s", ErrorClass::Timeout},
        {"Connection refused", ErrorClass::Network},
        {"error 1400", ErrorClass::Invalid},                    // digits match anywhere
        {"", ErrorClass::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_error(c.text), c.want);
    }
}

TEST(ClassifyError, LabelsAndHints) {
    EXPECT_EQ(label(ErrorClass::RateLimited), "rate-limited");
    EXPECT_EQ(label(ErrorClass::Other), "error");
    EXPECT_FALSE(hint(ErrorClass::Cancelled).has_value());
    EXPECT_EQ(*hint(ErrorClass::RateLimited), "Rate limited. Will retry automatically \u2014 or switch model.");
    // Goes by numeric value, so reordering the enumerators can break it: of 0 to 8, only 7 may
    // lack a hint.
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(hint(static_cast<ErrorClass>(i)).has_value(), i != 7) << i;
}

// what() is the readable message, while debug_string() names the variant and quotes its text with
// escapes. A text given to not_found replaces the default message with no prefix, unlike
// tool_failed.
TEST(VeskError, DisplayAndDebugForms) {
    EXPECT_STREQ(VeskError::tool_failed("boom").what(), "tool execution failed: boom");
    EXPECT_STREQ(VeskError::unauthorized().what(), "unauthorized: session expired or invalid");
    EXPECT_STREQ(VeskError::serialization("missing field `x`").what(), "serialization error: missing field `x`");
    EXPECT_EQ(VeskError::tool_failed("a \"b\"").debug_string(), "ToolFailed(\"a \\\"b\\\"\")");
    EXPECT_EQ(VeskError::no_chat().debug_string(), "NoChat");
    EXPECT_STREQ(VeskError::not_found().what(), "not found");
    EXPECT_STREQ(VeskError::not_found("eval not found: eval-9").what(), "eval not found: eval-9");
    EXPECT_EQ(VeskError::not_found().debug_string(), "NotFound");
    EXPECT_EQ(VeskError::not_found("x").debug_string(), "NotFound(\"x\")");
    // Server text reaches the terminal in this form: no control acts there.
    EXPECT_EQ(VeskError::agent("a\x1b[2J\u009b2J\u0085\u00a0é\x7f").debug_string(),
              "Agent(\"a\\u{1b}[2J\\u{9b}2J\\u{85}\u00a0é\\u{7f}\")");
}
