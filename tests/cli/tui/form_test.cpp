/*
 * Types short key scripts into the form wizard and checks where it ends up: the field index, the
 * values gathered and the error text. Moving on succeeds only when the current field passes its
 * check, so the index counts the fields passed, and an index equal to the number of fields means
 * the form is complete. The number and yes/no readers are also tested on their own, without a
 * form.
 */
#include "cli/tui/form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::cli::tui {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Drives a form with a small key script: characters are typed, '\n' moves
// on, '\b' deletes.
void keys(FormWizard& f, std::u32string_view script) {
    // Stepping by code point hands over whole characters, so é is one push and one '\b' removes
    // it.
    for (char32_t c : script) {
        if (c == U'\n') f.next();
        else if (c == U'\b') f.pop_char();
        else f.push_char(c);
    }
}

TEST(Form, FillingMovesThroughTheFieldsInOrder) {
    struct Case {
        const char* why;
        std::u32string script;
        size_t index;
        Pairs values;
        std::string error;
    };
    // Blank optional fields count as passed but are left out of the values: three filled and two
    // blank give index 5 and three pairs. The field still being typed is included, as "\nx" shows
    // with name = x at index 0. Deleting in an empty field does not step back to the previous one.
    const Case cases[] = {
        {"required blank field holds", U"\n", 0, {}, "required"},
        {"spaces only do not count", U"  \n", 0, {}, "required"},
        {"required then optional blank fields", U"n\nc\nf\n\n\n", 5,
         {{"name", "n"}, {"cron_expression", "c"}, {"function_label", "f"}}, ""},
        {"values are trimmed", U"  a \n", 1, {{"name", "a"}}, ""},
        {"backspace on an empty value stays in the field", U"a\n\b\b", 1, {{"name", "a"}}, ""},
        {"backspace removes a whole character", U"é\b\n", 0, {}, "required"},
        {"typing clears the error", U"\nx", 0, {{"name", "x"}}, ""},
        {"a complete form ignores keys", U"n\nc\nf\nd\nt\nxyz\b\n", 5,
         {{"name", "n"}, {"cron_expression", "c"}, {"function_label", "f"}, {"description", "d"}, {"timezone", "t"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto f = schedule_form();
        keys(f, c.script);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.values(), c.values);
        EXPECT_EQ(f.error, c.error);
    }
}

TEST(Form, ChecksHoldTheFieldUntilTheValueReads) {
    struct Case {
        FormWizard form;
        std::u32string script;
        size_t index;
        std::string error;
    };
    // A field that fails keeps the index where it is: ";; ;" splits into blanks only, so the goal
    // form stays at 2, while "a;b" has steps and reaches 3.
    const Case cases[] = {
        {agent_limits_form("a1"), U"many\n", 0, "not a number"},
        {agent_limits_form("a1"), U"1e3\n-2.5\n+7\n", 3, ""},
        {agent_limits_form("a1"), U"\n\n\n", 3, ""},  // blank = leave
        {agent_capabilities_form("a1"), U"y\n", 0, "not true/false"},
        {agent_capabilities_form("a1"), U" YES \noff\n", 2, ""},
        {agent_public_form("a1"), U"\n", 0, "required"},
        {agent_public_form("a1"), U"1\n0\nhttps://a.example, https://b.example\n", 3, ""},
        {goal_steps_form(), U"t\n\n;; ;\n", 2, "needs at least one step"},
        {goal_steps_form(), U"t\n\na;b\n", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form.title);
        // The table is const, so the keys go to a copy of its form.
        auto f = c.form;
        keys(f, c.script);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.error, c.error);
    }
}

TEST(Form, BuildersStartEmptyAndAgentFormsCarryTheIdInTheContext) {
    const FormWizard all[] = {schedule_form(),         trigger_form(),    webhook_form(),
                              webhook_receiver_form(), outbound_webhook_form(), task_form(),
                              goal_steps_form(),       agent_limits_form("a1"), agent_capabilities_form("a1"),
                              agent_public_form("a1")};
    for (const auto& f : all) {
        SCOPED_TRACE(f.title);
        EXPECT_EQ(f.index, 0u);
        const bool agent_form = f.kind == FormKind::AgentLimits || f.kind == FormKind::AgentCapabilities ||
                                f.kind == FormKind::AgentPublic;
        for (const auto& field : f.fields) {
            EXPECT_TRUE(field.value.empty());
            // The id is known when the form opens, so it is carried in the context and not asked
            // for.
            if (agent_form) {
                EXPECT_NE(field.key, "agent_id");
            }
        }
        if (agent_form) {
            EXPECT_EQ(f.context, (Json{{"agent_id", "a1"}}));
        } else {
            EXPECT_FALSE(f.context);
        }
    }
}

TEST(Form, NumberReader) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        std::optional<double> want;
    };
    // Too large a number reads as infinity and too small a one as 0, not as a failure. The whole
    // text must be used up, so "12 " and "0x10" give nothing, and only one sign is taken.
    const Case cases[] = {
        {"12", 12.0},   {"+7", 7.0},     {"-2.5", -2.5},  {"1e3", 1000.0}, {"1e400", inf},
        {"-1e400", -inf}, {"1e-400", 0.0}, {"inf", inf},  {"", {}},        {"12 ", {}},
        {"+-1", {}},    {"ten", {}},     {"0x10", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(commands::parse_number(c.text), c.want);
    }
    // NaN is not equal to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(*commands::parse_number("nan")));
}

TEST(Form, YesNoReader) {
    struct Case {
        std::string_view text;
        std::optional<bool> want;
    };
    // Letter case and blanks around the word do not matter, but the word must be complete: "yes"
    // reads as true and "y" gives nothing.
    const Case cases[] = {
        {" yes ", true}, {"ON", true},    {"1", true},      {"True", true}, {"Off", false},
        {"0", false},    {"no", false},   {"y", {}},        {"n", {}},      {"2", {}},
        {"", {}},        {"enable", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(commands::parse_bool(c.text), c.want);
    }
}

}  // namespace
}  // namespace vesk::cli::tui
