/*
 * Checks how an AgentProfile is built, written to JSON and read back, and how a list of agents
 * copes with records it cannot read. Many cases start from one small valid record, swap or drop a
 * member and compare the reader's error text; others build a profile through make_new and the
 * with_ calls and look at the stored or written values. Reading is strict about shape but not
 * about range: the min_score builder clamps, while the reader takes the number as it is. The score
 * test counts entries in the shared log, so it compares before and after instead of expecting a
 * total.
 */
#include "agents.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "log.hpp"
#include "support/record_cases.hpp"
#include "support/temp_dir.hpp"

using namespace vesk;

namespace {

// Leaves out id, description, webhooks, tags and other optional members, so that dropping one more
// member shows whether that one is required.
constexpr std::string_view MINIMAL =
    R"({"name":"a","llm_model":"m","llm_provider":"p","collections":["c"],"search_fields":[],)"
    R"("deployment_ids":["d1"],"created_at":"c","updated_at":"u"})";

// The sample with one member replaced, or left out when `value` is empty.
std::string with(std::string_view key, std::string_view value) { return test::with_member(MINIMAL, key, value); }

// Gives the text of the reader's error, or an empty string when the record is read; the cases
// below use "" for success.
std::string read_error(std::string_view json) { return test::read_error<AgentProfile>(json); }

}  // namespace

TEST(AgentProfile, NewProfileWritesEveryMemberInOrder) {
    auto p = AgentProfile::make_new("helper", "gpt", "openai");
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_TRUE(p.created_at.ends_with("+00:00"));
    // Comparing the dumped text pins the member order, and shows that unset optionals are written
    // as null and empty lists as [] instead of being left out. Doubled braces are literal ones for
    // fmt::format, and {0} puts the same time in both places.
    EXPECT_EQ(rec::write(p).dump(),
              fmt::format(R"({{"id":null,"name":"helper","description":null,"llm_model":"gpt","llm_provider":"openai",)"
                          R"("system_prompt":null,"collections":[],"max_snippets":null,"min_score":null,)"
                          R"("search_fields":[],"permissions":null,"deployment_ids":[],"webhooks":[],"tags":[],)"
                          R"("parent_context_mode":null,"created_at":"{0}","updated_at":"{0}"}})",
                          p.created_at));
}

// Gives a value to each member that make_new leaves unset or empty, so one that the writer or the
// reader forgot would make the comparison with p fail.
TEST(AgentProfile, RoundTripsThroughBothForms) {
    auto p = AgentProfile::make_new("a", "m", "p")
                 .with_description("d")
                 .with_system_prompt("s")
                 .with_collections({"c1", "c2"})
                 .with_search_fields({"title"})
                 .with_permissions(config::Permissions{});
    p.id = "id1";
    // The largest unsigned 64-bit value would not survive a detour through a double or a signed
    // integer.
    p.max_snippets = UINT64_MAX;
    p.min_score = 7;  // the reader does not clamp
    p.deployment_ids = {"dep"};
    p.webhooks.emplace_back();
    p.webhooks[0].url = "https://h";
    p.webhooks[0].events = {WebhookEventType::GoalFailed};
    p.tags = {"t"};
    p.parent_context_mode = "inherit";
    auto back = rec::parse<AgentProfile>(rec::write(p).dump());
    EXPECT_EQ(back, p);
    // The array form lists the values in declaration order.
    Json array = Json::array();
    // OrderedJson keeps the members as written. A plain Json object sorts them by name, which
    // would put the values in the wrong places of the array.
    const OrderedJson written = rec::write(p);
    for (const auto& v : written) array.push_back(Json::parse(v.dump()));
    EXPECT_EQ(rec::read<AgentProfile>(array), p);
}

TEST(AgentProfile, ReaderRules) {
    struct Case { std::string json; std::string_view error; };
    // An unknown member is skipped whatever it holds, but a repeated one is refused:
    // {"name":"a","name":"b"} also lacks required members, yet the duplicate is what gets
    // reported. webhooks may be absent but not null.
    const Case cases[] = {
        {std::string(MINIMAL), ""},
        {with("collections", ""), "missing field `collections`"},
        {with("deployment_ids", ""), "missing field `deployment_ids`"},
        {with("updated_at", ""), "missing field `updated_at`"},
        {with("webhooks", "null"), "invalid type: null, expected a sequence"},
        {with("max_snippets", "-1"), "invalid value: integer `-1`, expected u64"},
        {with("min_score", "\"high\""), "invalid type: string \"high\", expected f64"},
        {with("permissions", R"({"read_file":"sometimes"})"),
         "unknown variant `sometimes`, expected one of `allow`, `confirm`, `deny`"},
        {with("unknown", R"({"x":[1]})"), ""},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"([])", "invalid length 0, expected 17 elements"},
        {R"(1)", "invalid type: integer `1`, expected struct AgentProfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_error(c.json), c.error);
    }
    auto p = rec::parse<AgentProfile>(MINIMAL);
    EXPECT_TRUE(p.webhooks.empty() && p.tags.empty());
    EXPECT_FALSE(p.id || p.min_score || p.permissions);
}

TEST(AgentProfile, AnswerRecords) {
    auto list = rec::parse<AgentListResponse>(fmt::format(R"({{"agents":[{},{}],"total":2}})", MINIMAL, MINIMAL));
    EXPECT_EQ(list.agents.size(), 2u);
    EXPECT_EQ(rec::parse<AgentResponse>(fmt::format(R"({{"agent":{},"ok":true}})", MINIMAL)).agent.name, "a");
    EXPECT_THROW(rec::parse<AgentResponse>(R"({"agents":[]})"), JsonError);
    EXPECT_THROW(rec::parse<AgentListResponse>(R"({"agent":{}})"), JsonError);  // the list itself must be there
    // An object in place of the list fails the whole answer; only the elements of a real list are
    // left out one by one.
    EXPECT_THROW(rec::parse<AgentListResponse>(R"({"agents":{}})"), JsonError);
}

// One profile that cannot be read does not hide the others: it is left out
// and named by its id, or by its place when it has none.
TEST(AgentProfile, ListLeavesOutUnreadableRecords) {
    // MINIMAL has no id, so the inner call adds one before the outer call drops the name. The
    // record is then unreadable but can still be named.
    const std::string no_name = test::with_member(with("id", R"("a-bad")"), "name", "");
    const std::string bad_permissions = with("permissions", R"({"default":"maybe"})");
    // Places count from 1 over the whole list: bad_permissions is third and has no id, so it
    // becomes "#3", and the bare 7 becomes "#4".
    auto list = rec::parse<AgentListResponse>(
        fmt::format(R"({{"agents":[{},{},{},7,{}]}})", no_name, MINIMAL, bad_permissions, with("id", R"("a-2")")));
    ASSERT_EQ(list.agents.size(), 2u);
    EXPECT_EQ(list.agents[1].id, "a-2");
    ASSERT_EQ(list.unreadable.size(), 3u);
    EXPECT_EQ(list.unreadable[0], (UnreadableAgent{"a-bad", "missing field `name`"}));
    EXPECT_EQ(list.unreadable[1].id, "#3");
    EXPECT_EQ(list.unreadable[2].id, "#4");
    EXPECT_EQ(unreadable_agent_text(list.unreadable[0]),
              "Agent a-bad left out: its record cannot be read (missing field `name`).");
    // What is written is what was read.
    EXPECT_EQ(rec::parse<AgentListResponse>(rec::write(list).dump()).agents, list.agents);
}

TEST(AgentProfile, AssignmentAndPermissions) {
    auto p = rec::parse<AgentProfile>(MINIMAL);
    EXPECT_TRUE(p.assigned_to("d1"));
    EXPECT_FALSE(p.assigned_to("D1"));
    // An empty list means assigned to no deployment, not to all of them.
    p.deployment_ids.clear();
    EXPECT_FALSE(p.assigned_to("d1"));

    EXPECT_EQ(p.effective_permissions(), config::Permissions::make_default());
    EXPECT_EQ(p.effective_permissions().tools.size(), 40u);
    // An empty permission set still counts as the profile's own and replaces the default table. p
    // is given up here and not read again.
    auto own = std::move(p).with_permissions(config::Permissions{});
    EXPECT_EQ(own.effective_permissions(), config::Permissions{});  // never merged with the table
}

TEST(AgentProfile, MinScoreBuilderClampsWithAWarning) {
    test::TempDir home;
    // home is declared first so that the directory outlives the setting that points to it.
    test::ScopedEnv env("TOVRA_CLIENT_HOME", home.path().string()), file("LOG_FILE", std::nullopt);
    struct Case { double given; std::optional<double> stored; bool warns; };
    // 1.5 is cut to 1.0 and -0.2 raised to 0.0, both with a warning, while 0.35 is stored
    // silently. NaN has no nearest bound, so the score stays unset, again with a warning.
    const Case cases[] = {{1.5, 1.0, true}, {-0.2, 0.0, true}, {0.35, 0.35, false}, {std::nan(""), std::nullopt, true}};
    auto warnings = [] {
        size_t n = 0;
        for (const auto& e : log::recent_entries()) n += e.tag == "config" && e.message.starts_with("min_score");
        return n;
    };
    // One const profile serves each case, so no score carries over to the next.
    const auto base = AgentProfile::make_new("a", "m", "p");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto before = warnings();
        EXPECT_EQ(base.with_min_score(c.given).min_score, c.stored);
        EXPECT_EQ(warnings(), before + (c.warns ? 1 : 0));
    }
}

TEST(AgentProfile, NotFiniteScoreIsWrittenAsNull) {
    auto p = AgentProfile::make_new("a", "m", "p");
    // Set directly, since with_min_score would not store NaN. JSON has no NaN, so the value goes
    // out as null and comes back unset.
    p.min_score = std::nan("");
    Json j = rec::write(p);
    EXPECT_TRUE(j["min_score"].is_null());
    EXPECT_FALSE(rec::read<AgentProfile>(j).min_score);
}
