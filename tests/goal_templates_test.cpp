/*
 * Checks goal templates from their JSON form to the goals made from them. The first tests read and
 * write templates and pin the error messages; the next replace placeholders in text and actions;
 * the last ones instantiate small hand-made templates and then the built-in ones. Instantiation
 * builds on interpolation, so a fault in placeholder handling can show up in both groups.
 */
#include "goal_templates.hpp"

#include <gtest/gtest.h>

#include "error.hpp"
#include "support/record_cases.hpp"

using namespace vesk;

namespace {

// Holds the cases the reader and writer treat specially: a null id, a null default, a task without
// depends_on, and the unknown members "hint", "extra" and "owner". Known members stand in the
// order the writer uses, because the test compares dumped text.
constexpr std::string_view FULL =
    R"({"id":null,"name":"n","title":"T {{x}}","description":"D","category":"Api",)"
    R"("variables":[{"name":"x","description":"the x","default":null,"hint":1},{"name":"y","description":"y","default":"5"}],)"
    R"("tasks":[{"description":"a","action":{"type":"Chat","message":"m"},"extra":true},)"
    R"({"description":"b","action":{"type":"Shell","command":"ls"},"depends_on":[2,0]}],)"
    R"("source":"BuiltIn","created_at":"c","updated_at":"u","owner":"me"})";

// Declares only v, so {{other}} in the description has no variable behind it. Without def, v is
// required.
GoalTemplate one_var_template(std::optional<std::string> def = std::nullopt) {
    GoalTemplate t;
    t.name = "t";
    t.title = "Title {{v}}";
    t.description = "Desc {{v}} {{other}}";
    t.variables = {{"v", "v", std::move(def)}};
    return t;
}

// The sample with one member replaced, or left out when `value` is empty.
std::string with(std::string_view key, std::string_view value) { return test::with_member(FULL, key, value); }

std::string read_error(std::string_view json) { return test::read_error<GoalTemplate>(json); }

}  // namespace

TEST(GoalTemplate, WritesBackWhatItReadsWithTheSkipRules) {
    auto t = rec::parse<GoalTemplate>(FULL);
    EXPECT_EQ(t.category, TemplateCategory::Api);
    // The display name differs from the stored one: formatting gives "API", while JSON holds
    // "Api", and the reader test below refuses "API".
    EXPECT_EQ(fmt::format("{}", t.category), "API");
    EXPECT_EQ(debug_string(t.source), "BuiltIn");
    EXPECT_FALSE(t.variables[0].default_);
    // id stays as null, a none default and empty depends_on go, unknown members drop.
    EXPECT_EQ(rec::write(t).dump(),
              R"({"id":null,"name":"n","title":"T {{x}}","description":"D","category":"Api",)"
              R"("variables":[{"name":"x","description":"the x"},{"name":"y","description":"y","default":"5"}],)"
              R"("tasks":[{"description":"a","action":{"type":"Chat","message":"m"}},)"
              R"({"description":"b","action":{"type":"Shell","command":"ls"},"depends_on":[2,0]}],)"
              R"("source":"BuiltIn","created_at":"c","updated_at":"u"})");
    EXPECT_EQ(rec::parse<GoalTemplate>(with("id", "")), t);  // missing id reads as none
    Json value = rec::write(t);
    EXPECT_EQ(value["variables"][1]["default"], "5");
    EXPECT_EQ(value["category"], "Api");
}

TEST(GoalTemplate, ReaderRefusesWhatDoesNotFit) {
    struct Case { std::string json; std::string_view error; };
    // A bare [1] fails on its element rather than as a whole, as an array is read member by member
    // and the first member, id, wants a string. A bare string is refused outright. In the
    // depends_on row the action is itself an array, yet the error reported is the one for -1.
    const Case cases[] = {
        {with("source", ""), "missing field `source`"},
        {with("created_at", ""), "missing field `created_at`"},
        {with("updated_at", ""), "missing field `updated_at`"},
        {with("category", R"("API")"),
         "unknown variant `API`, expected one of `Api`, `Data`, `Auth`, `Automation`, `Custom`"},
        {with("category", "0"), "invalid type: integer `0`, expected variant identifier"},
        {with("name", "7"), "invalid type: integer `7`, expected a string"},
        {with("tasks", R"([{"description":"a","action":["Chat","m"],"depends_on":[-1]}])"),
         "invalid value: integer `-1`, expected u64"},
        {with("tasks", R"(["a"])"), "invalid type: string \"a\", expected struct TemplateTask"},
        {with("variables", R"([1])"), "invalid type: integer `1`, expected struct TemplateVariable"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"("t")", "invalid type: string \"t\", expected struct GoalTemplate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_error(c.json), c.error);
    }
}

TEST(GoalTemplate, ResponseBodies) {
    EXPECT_TRUE(rec::parse<GoalTemplateListResponse>(R"({"templates":[]})").templates.empty());
    // Doubled braces are fmt's escape for single ones. FULL goes in as an argument, so its own
    // braces stay untouched. The extra member "n" is ignored.
    EXPECT_EQ(rec::parse<GoalTemplateListResponse>(fmt::format(R"({{"templates":[{},{}],"n":2}})", FULL, FULL))
                  .templates.size(),
              2u);
    // One bad template makes the whole list fail; the good one before it is not returned.
    EXPECT_THROW(rec::parse<GoalTemplateListResponse>(fmt::format(R"({{"templates":[{},{}]}})", FULL,
                                                                  with("source", ""))),
                 JsonError);
    try {
        rec::parse<GoalTemplateListResponse>(R"({"items":[]})");
        ADD_FAILURE();
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "missing field `templates`");
    }
    // The JSON member is "template", a C++ keyword, so the field has another name.
    EXPECT_EQ(rec::parse<GoalTemplateResponse>(fmt::format(R"({{"template":{}}})", FULL)).goal_template.name, "n");
}

TEST(Interpolation, ReplacesOnlyExactPlaceholdersInOnePass) {
    // The values are chosen to cause trouble if inserted text were scanned again: a holds the
    // placeholder of b, and self holds its own, which would never stop expanding.
    const TemplateValues table{{"name", "Ann"}, {"a", "{{b}}"}, {"b", "B"}, {"self", "x{{self}}"}, {"", "E"},
                               {"q", R"(say "hi" \ {x})"}};
    struct Case { std::string_view text; std::string_view want; };
    // Names must match exactly, in case and in spaces, and unknown ones stay as written. In
    // "{{{name}}}" the inner two pairs of braces form the placeholder, so one brace is left on
    // each side of Ann.
    const Case cases[] = {
        {"Hi {{name}}, {{name}}!", "Hi Ann, Ann!"},
        {"{{ name }} {{Name}} {{missing}}", "{{ name }} {{Name}} {{missing}}"},
        {"{{name {{ }} name}}", "{{name {{ }} name}}"},
        {"{{{name}}}", "{Ann}"},
        {"{{}}", "E"},
        {"{{self}}", "x{{self}}"},       // not expanded again
        {"{{a}}{{b}}", "{{b}}B"},        // an inserted placeholder stays, whatever the order
        {"{{b}}{{a}}", "B{{b}}"},
        {"{{q}}", R"(say "hi" \ {x})"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(interpolate_str(c.text, table), c.want);
    }
}

TEST(Interpolation, ToolParametersChangeButNotTheToolName) {
    const TemplateValues table{{"col", "users"}, {"q", R"(a"b\c)"}, {"k", "plain"}};
    // Placeholders stand in the tool name, in object keys and inside a nested array, next to a
    // number, a boolean and null that must pass through unchanged.
    auto action = TaskAction::tool("find_{{col}}", Json::parse(R"({"{{col}}":["{{q}}",1,true,null],"n":2.5,)"
                                                                R"("plain":"first","{{k}}":"second"})"));
    auto got = interpolate_action(action, table);
    auto* tool = std::get_if<TaskAction::Tool>(&got.value);
    // Stops the test here if the action changed its kind, as the pointer is used next.
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->tool, "find_{{col}}");
    // Quotes and backslashes go in as text; "{{k}}" sorts after "plain", so its value survives.
    EXPECT_EQ(tool->params, Json::parse(R"({"users":["a\"b\\c",1,true,null],"n":2.5,"plain":"second"})"));
    EXPECT_EQ(interpolate_action(TaskAction::shell("rm {{col}}"), table), TaskAction::shell("rm users"));
}

TEST(Instantiate, FillsVariablesFromValuesThenDefaults) {
    struct Case { std::optional<std::string> def; TemplateValues values; std::string_view title; };
    // A given value comes before the default, and the default before failure. The last row passes
    // a value for other, which the template does not declare, so the description must keep
    // {{other}}.
    const Case cases[] = {
        {"dflt", {}, "Title dflt"},
        {"dflt", {{"v", "given"}}, "Title given"},
        {"dflt", {{"v", ""}}, "Title "},  // an empty value still wins
        {std::nullopt, {{"v", ""}}, "Title "},
        {std::nullopt, {{"v", "x"}, {"other", "undeclared"}}, "Title x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto g = one_var_template(c.def).instantiate(c.values);
        EXPECT_EQ(g.title, c.title);
        EXPECT_TRUE(g.description.ends_with(" {{other}}"));  // undeclared names are not used
        EXPECT_EQ(g.status, PlanStatus::Pending);
        EXPECT_TRUE(g.steps.empty());
    }
}

TEST(Instantiate, ReportsTheFirstMissingRequiredVariable) {
    auto t = one_var_template();
    // Two required variables are missing, and the one declared first is reported. The optional one
    // between them is supplied and must not disturb that.
    t.variables = {{"first", "", std::nullopt}, {"opt", "", "d"}, {"second", "", std::nullopt}};
    try {
        t.instantiate({{"opt", "x"}});
        ADD_FAILURE();
    } catch (const VeskError& e) {
        EXPECT_EQ(e, VeskError::agent("missing required variable: first"));
        // what() adds the "agent error: " prefix to the text that the factory was given.
        EXPECT_STREQ(e.what(), "agent error: missing required variable: first");
    }
}

TEST(Instantiate, NumbersStepsInTaskOrderAndCopiesDependencies) {
    // The default "V" lets the goal be made with no values at all.
    auto t = one_var_template("V");
    t.tasks = {chat_task("say {{v}}", "hello {{v}}"),
               {"run", TaskAction::tool("t_{{v}}", Json{{"p", "{{v}}"}}), {7, 0}},
               {"list", TaskAction::shell("ls {{v}}"), {}}};
    auto g = t.instantiate({});
    // Must hold before the loop and the checks below index the steps.
    ASSERT_EQ(g.steps.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g.steps[i].index, i);
        EXPECT_EQ(g.steps[i].status, PlanStatus::Pending);
        EXPECT_FALSE(g.steps[i].result || g.steps[i].error);
    }
    EXPECT_EQ(g.steps[0].description, "say V");
    EXPECT_EQ(g.steps[0].action, TaskAction::chat("hello V"));
    EXPECT_EQ(g.steps[1].action, TaskAction::tool("t_{{v}}", Json{{"p", "V"}}));
    EXPECT_EQ(g.steps[1].depends_on, (std::vector<uint64_t>{7, 0}));
    EXPECT_EQ(g.steps[2].action, TaskAction::shell("ls V"));
    EXPECT_EQ(g.created_at, g.updated_at);
}

TEST(BuiltinTemplates, AreTheFiveInOrder) {
    auto all = builtin_templates();
    std::vector<std::pair<std::string, size_t>> got;
    for (const auto& t : all) {
        got.emplace_back(t.name, t.tasks.size());
        EXPECT_FALSE(t.id);
        EXPECT_EQ(t.source, TemplateSource::BuiltIn);
        // The built-in templates share one timestamp, that of the first, for both creation and
        // update.
        EXPECT_EQ(t.created_at, all[0].created_at);
        EXPECT_EQ(t.updated_at, all[0].created_at);
        auto text = rec::write(t).dump();
        EXPECT_TRUE(text.starts_with(R"({"id":null,)"));
        EXPECT_NE(text.find(R"("source":"BuiltIn")"), std::string::npos);
        EXPECT_NE(text.find(R"("variables":[)"), std::string::npos);
        // Empty dependency lists are left out when writing, so this shows that no built-in task
        // depends on another.
        EXPECT_EQ(text.find("depends_on"), std::string::npos);
        EXPECT_EQ(rec::parse<GoalTemplate>(text), t);
    }
    // Pairs of name and task count. The order matters beyond this check, because the next test
    // picks templates by position: 0 is crud-api, 3 is scheduled-pipeline and 4 is kv-cache-layer.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, size_t>>{
                       {"crud-api", 7}, {"blog-backend", 10}, {"auth-system", 6}, {"scheduled-pipeline", 6},
                       {"kv-cache-layer", 4}}));
    EXPECT_EQ(all[3].title, "Data Pipeline: {{source_collection}} > {{target_collection}}");
    EXPECT_EQ(all[3].variables[2].default_, "0 */6 * * *");
}

TEST(BuiltinTemplates, Instantiate) {
    auto all = builtin_templates();
    auto crud = all[0].instantiate({{"collection_name", "books"}, {"fields", "title:string"}});
    EXPECT_EQ(crud.title, "CRUD API: books");
    EXPECT_EQ(crud.description,
              "Build a complete CRUD API backend for the books collection using Tovra stored functions, schemas, "
              "and indexes.");
    ASSERT_EQ(crud.steps.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(crud.steps[i].description, all[0].tasks[i].description);
        auto msg = std::get<TaskAction::Chat>(crud.steps[i].action.value).message;
        // A leftover "{{" would mean that a message uses a name the template does not declare.
        EXPECT_EQ(msg.find("{{"), std::string::npos) << msg;
    }
    EXPECT_EQ(std::get<TaskAction::Chat>(crud.steps[0].action.value).message,
              "Create a collection called 'books' with schema fields: title:string. Use appropriate field types "
              "(String, Number, Boolean) and add required constraints on the key fields. Use insert_record to "
              "create the collection with schema validation.");

    // Blog-backend and auth-system need no values: they instantiate from an empty table, and
    // title, description and actions come out as they went in.
    for (size_t i : {1, 2}) {
        auto g = all[i].instantiate({});
        EXPECT_EQ(g.title, all[i].title);
        EXPECT_EQ(g.description, all[i].description);
        for (size_t s = 0; s < g.steps.size(); ++s) EXPECT_EQ(g.steps[s].action, all[i].tasks[s].action);
    }

    // Only the collection is given, so the 3600 seconds in the messages come from the template's
    // default.
    auto cache = all[4].instantiate({{"collection_name", "orders"}});
    // std::get throws if a step is not a chat action, which would fail the test.
    auto message = [&](size_t s) { return std::get<TaskAction::Chat>(cache.steps[s].action.value).message; };
    EXPECT_NE(message(0).find("with TTL 3600 seconds"), std::string::npos);
    EXPECT_EQ(message(3),
              "Summarize the caching layer: how to query (via the cached function), cache invalidation strategy, TTL "
              "of 3600s, and manual cache-bust. Store as memory under 'cache:orders'.");

    try {
        // The target alone is not enough, since source_collection has no default. text() gives the
        // message without the prefix that what() adds.
        all[3].instantiate({{"target_collection", "t"}});
        ADD_FAILURE();
    } catch (const VeskError& e) {
        EXPECT_EQ(e.text(), "missing required variable: source_collection");
    }
    auto pipe = all[3].instantiate({{"source_collection", "s"}, {"target_collection", "t"}});
    EXPECT_EQ(pipe.title, "Data Pipeline: s > t");
    EXPECT_EQ(std::get<TaskAction::Chat>(pipe.steps[3].action.value).message,
              "Create a scheduled task with cron expression '0 */6 * * *' that calls the pipeline stored function.");
}
