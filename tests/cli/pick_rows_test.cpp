/*
 * Checks the text of the rows shown in selection lists, along with the provider status, tool
 * filter and number checks that go with them. The functions take plain values or JSON and return
 * text or a small result, so no server, agent or terminal is needed. Many inputs are incomplete or
 * of the wrong type, because a row must still come out when the server sends something odd.
 */
#include "cli/pick_rows.hpp"

#include <gtest/gtest.h>

#include "tool_rows.hpp"

using namespace vesk;
using namespace vesk::cli::pick_rows;

TEST(PickRows, ToolDescriptionCut) {
    // The longest description that is kept whole, and the shortest that is cut. The cut goes back
    // to 52 characters plus the ellipsis, not to 55.
    const std::string d55(55, 'd'), d56(56, 'd');
    EXPECT_EQ(tool_row("server", "search", d55), "[server]  search                    " + d55);
    EXPECT_EQ(tool_row("function", "f", d56), "[func]  f                         " + std::string(52, 'd') + "\u2026");
    // Characters, not bytes: 56 two-byte characters are cut too.
    std::string wide;
    for (int i = 0; i < 56; ++i) wide += "\u00e9";
    // The offset 36 is 10 columns for "[client]  " and 26 for the name. The cut after 52
    // characters falls at byte 104, between two characters and not inside one.
    EXPECT_EQ(tool_row("client", "x", wide).substr(36), wide.substr(0, 104) + "\u2026");
}

TEST(PickRows, ModelProviderTemplateAndDiskRows) {
    EXPECT_EQ(model_row("gpt-4o", "gpt-4o"), "gpt-4o  <- active");
    // The active model's name is a prefix of this one, so the comparison has to be on the whole
    // name.
    EXPECT_EQ(model_row("gpt-4o-mini", "gpt-4o"), "gpt-4o-mini");
    EXPECT_EQ(provider_row("openai", "OpenAI", "configured", "url: http://x", true),
              "openai - OpenAI  [configured]  url: http://x" + render::active_marker());
    // Without a detail the blanks before it are left out as well.
    EXPECT_EQ(provider_row("gemini", "Gemini", "no key", std::nullopt, false), "gemini - Gemini  [no key]");
    // Two ids have a label of their own; others, like gemini, show the name passed in.
    EXPECT_EQ(provider_label("anthropic", "Anthropic"), "Anthropic (Claude)");
    EXPECT_EQ(provider_label("openai", "OpenAI"), "OpenAI / Local (LM Studio, Ollama, etc.)");
    EXPECT_EQ(provider_label("gemini", "Gemini"), "Gemini");

    GoalTemplate t;
    t.name = "rest-api";
    t.title = "REST API";
    t.category = TemplateCategory::Api;
    t.source = TemplateSource::BuiltIn;
    EXPECT_EQ(template_row(t), "[API] rest-api (built-in)");
    t.source = TemplateSource::Custom;
    EXPECT_EQ(template_row(t), "[API] rest-api (custom)");

    // disk_id is preferred when both ids are present.
    EXPECT_EQ(disk_row(Json{{"disk_id", "d-1"}, {"id", "x"}, {"status", "attached"}}),
              "d-1                      attached");
    // A number is not accepted as an id, and the missing status leaves the padded column with
    // nothing behind it.
    EXPECT_EQ(disk_row(Json{{"id", 5}}), "(no-id)                  ");
}

TEST(PickRows, TaskRowsAndTriggers) {
    struct Case { Json trigger; std::string want; };
    // The order of the checks decides: cron, then every_secs, then delay_secs. A plain string is
    // shown as it is, and a shape that fits none of the forms is printed as JSON, so no trigger
    // makes the row fail.
    const Case cases[] = {
        {"0 9 * * *", "0 9 * * *"},
        {Json{{"cron", "*/5 * * * *"}, {"every_secs", 3}}, "cron: */5 * * * *"},  // the first that applies
        {Json{{"every_secs", 60}}, "every 60s"},
        {Json{{"every_secs", -1}, {"delay_secs", 30}}, "once in 30s"},  // a negative number is not a count
        {Json{{"path", "/hook"}}, "webhook: /hook"},
        {Json{{"other", 1}}, "{\"other\":1}"},
        {Json(42), "42"},
        {Json(nullptr), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(trigger_text(c.trigger), c.want);
    }
    EXPECT_EQ(task_row(Json{{"name", "backup"}, {"status", "active"}, {"trigger", {{"every_secs", 60}}},
                            {"run_count", 3}}),
              "\x1b[32m[active]\x1b[0m backup \x1b[2m(every 60s) runs: 3\x1b[0m");
    // Every field is missing or unusable: the numeric status and the absent name become "?", the
    // absent trigger null, and the count -2 becomes 0. A status other than active is dimmed, not
    // green.
    EXPECT_EQ(task_row(Json{{"status", 1}, {"run_count", -2}}), "\x1b[2m[?]\x1b[0m ? \x1b[2m(null) runs: 0\x1b[0m");
}

TEST(PickRows, ProviderStatus) {
    // Both providers have the same rejected check; the settings below differ, which shows when a
    // check is used at all.
    const std::map<std::string, ProviderKeyStatus> checks{
        {"anthropic", ProviderKeyStatus{"auth_failed", false, 401}},
        {"gemini", ProviderKeyStatus{"auth_failed", false, 401}},
    };
    const Json settings{{"anthropic_api_key", "sk"}, {"gemini_api_key", ""}, {"perplexity_api_key", "p"},
                        {"openai_api_key", "k"}, {"openai_api_url", "http://127.0.0.1:1234/v1"}};
    struct Case { std::string id; Json settings; ProviderStatus want; };
    // The settings are read first, and a check result only changes a provider that has a key. The
    // last row shows it too: the anthropic check exists, but null settings hold no key. An id
    // without a rule of its own is "unknown".
    const Case cases[] = {
        {"anthropic", settings, {"key rejected (401)", std::nullopt}},  // a check refines "configured"
        {"gemini", settings, {"no key", std::nullopt}},                 // but never "no key"
        {"perplexity", settings, {"configured", std::nullopt}},
        {"openai", settings, {"configured", "url: http://127.0.0.1:1234/v1"}},  // the URL wins over the key
        {"openai", Json{{"openai_api_key", "k"}}, {"configured", "api.openai.com"}},
        {"openai", Json{{"openai_api_url", ""}}, {"no key", std::nullopt}},
        {"mistral", settings, {"unknown", std::nullopt}},
        {"anthropic", Json(nullptr), {"no key", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(provider_status(c.id, c.settings, checks), c.want);
    }
}

TEST(PickRows, ToolScope) {
    EXPECT_TRUE(in_scope(ToolScope::Server, "server"));
    EXPECT_FALSE(in_scope(ToolScope::Server, "client"));
    // Functions count as client tools in the filter, though their rows have a tag of their own.
    EXPECT_TRUE(in_scope(ToolScope::Client, "function"));
    EXPECT_FALSE(in_scope(ToolScope::Client, "server"));
    EXPECT_TRUE(in_scope(ToolScope::All, "script"));
}

TEST(PickRows, ConfigNumberChecks) {
    // want is the message shown to the user, or nullopt when the input is accepted.
    struct Case { const NumberCheck* check; std::string typed; std::optional<std::string> want; };
    const std::string whole = "Please enter a whole number";
    // Parsing comes before the range check, so there are two kinds of refusal: "0" is a number
    // outside 1 to 100 and gets the range text, while "-5" is not an unsigned number and gets the
    // other. Blanks around the digits are ignored. 4294967296 is 2 to the power of 32, one more
    // than 32 bits can hold, so it is refused and does not wrap to 0.
    const Case cases[] = {
        {&MAX_ROUNDS, "1", std::nullopt},
        {&MAX_ROUNDS, "100", std::nullopt},
        {&MAX_ROUNDS, "0", "Must be between 1 and 100"},
        {&MAX_ROUNDS, "101", "Must be between 1 and 100"},
        {&MAX_CONTEXT, "10", std::nullopt},
        {&MAX_CONTEXT, "250000", std::nullopt},  // the prompt names 100000 but refuses nothing above
        {&MAX_CONTEXT, "9", "Must be at least 10"},
        {&DAEMON_TICK, " 3600 ", std::nullopt},
        {&DAEMON_TICK, "3601", "Must be between 1 and 3600"},
        {&DAEMON_TICK, "ten", whole},
        {&DAEMON_TICK, "-5", whole},
        {&DAEMON_TICK, "4294967296", whole},  // beyond 32 bits
        {&MAX_ROUNDS, "", whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.check->title) + " <- '" + c.typed + "'");
        EXPECT_EQ(check_number(*c.check, c.typed), c.want);
    }
}
