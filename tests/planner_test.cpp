/*
 * Pins the JSON form of plans: which spellings are accepted, what is written back and the exact
 * wording of errors. Most tests are tables that send a text through round_trip, which parses it as
 * a given type and dumps the result, or turns a JsonError into a string, so that good and bad
 * input share one comparison. The types are tested from the inside out: status, action, task, then
 * the goal that holds the tasks. The last tests cover goals built in code.
 */
#include "planner.hpp"

#include <gtest/gtest.h>

#include "rfc3339.hpp"

using namespace vesk;

namespace {

// Reads `json` as T and writes it back; the reader's message on failure.
template <class T>
std::string round_trip(std::string_view json) {
    try {
        // The output need not equal the input: alternative spellings, field orders and array forms
        // come back in one normal form, which is what the tables compare.
        return rec::write(rec::parse<T>(json)).dump();
    } catch (const JsonError& e) {
        // The prefix keeps a failure from being mistaken for written JSON.
        return std::string("error: ") + e.what();
    }
}

// The smallest step the reader takes: result, error and depends_on are absent. The task and goal
// tests both build on it.
constexpr std::string_view STEP =
    R"({"index":0,"description":"d","action":{"type":"Chat","message":"m"},"status":"pending"})";

}  // namespace

TEST(PlanStatus, ReadsBothNameFormsAndWritesSnakeCase) {
    struct Case { std::string_view json; std::string_view written; };
    // A name may also come as the single key of an object with a null value. Matching is by exact
    // case, so "PENDING" is neither of the two accepted forms.
    const Case cases[] = {
        {R"("PendingReview")", R"("pending_review")"},
        {R"("in_progress")", R"("in_progress")"},
        {R"({"Failed":null})", R"("failed")"},
        {R"("PENDING")", "error: unknown variant `PENDING`, expected one of `pending`, `in_progress`, "
                         "`pending_review`, `approved`, `rejected`, `completed`, `failed`, `Pending`, "
                         "`InProgress`, `PendingReview`, `Approved`, `Rejected`, `Completed`, `Failed`"},
        {R"("done")", ""},
        {R"(3)", "error: invalid type: integer `3`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto got = round_trip<PlanStatus>(c.json);
        // An empty expectation stands for the unknown variant error checked by its beginning,
        // since the full list of names is already compared in the "PENDING" case.
        if (c.written.empty())
            EXPECT_TRUE(got.starts_with("error: unknown variant `done`")) << got;
        else
            EXPECT_EQ(got, c.written);
    }
    // fmt prints the name used in JSON, whereas debug_string gives the enumerator's spelling.
    EXPECT_EQ(fmt::format("{}", PlanStatus::InProgress), "in_progress");
    EXPECT_EQ(debug_string(PlanStatus::InProgress), "InProgress");
}

TEST(TaskAction, IsTaggedByTypeInEitherPosition) {
    struct Case { std::string_view json; std::string_view written; };
    // The type key may come last in the input but is written first. A null params counts as
    // present; leaving it out is an error. In the array form the first element is the type and is
    // not counted in the length: ["Chat","hi","more"] has 2 elements after it where one is
    // expected, hence "invalid length 2".
    const Case cases[] = {
        {R"({"tool":"read_file","params":{"path":"a"},"type":"Tool"})",
         R"({"type":"Tool","tool":"read_file","params":{"path":"a"}})"},
        {R"({"type":"Tool","tool":"t","params":null})", R"({"type":"Tool","tool":"t","params":null})"},
        {R"({"type":"Chat","message":"hi","extra":1})", R"({"type":"Chat","message":"hi"})"},
        {R"(["Shell","ls -l"])", R"({"type":"Shell","command":"ls -l"})"},
        {R"({"type":"Tool","tool":"t"})", "error: missing field `params`"},
        {R"({"type":"tool","tool":"t","params":1})",
         "error: unknown variant `tool`, expected one of `Tool`, `Chat`, `Shell`"},
        {R"({"message":"hi"})", "error: missing field `type`"},
        {R"("Chat")", "error: invalid type: string \"Chat\", expected internally tagged enum TaskAction"},
        {R"(["Chat","hi","more"])", "error: invalid length 2, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(round_trip<TaskAction>(c.json), c.written);
    }
}

TEST(PlanTask, ReadsStrictlyAndWritesResultAlwaysDependsOnlyWhenSet) {
    struct Case { std::string_view json; std::string_view written; };
    // Absent result and error are read as null and written as null, whereas an empty depends_on is
    // left out. The array form has 7 fields, of which the last is optional: six elements pass,
    // five fail. Numbers are judged by how they are written, so 1e2 is a floating point 100.0 and
    // not the integer 100. A repeated key is reported ahead of the fields that are missing.
    const Case cases[] = {
        {STEP, R"({"index":0,"description":"d","action":{"type":"Chat","message":"m"},"status":"pending",)"
               R"("result":null,"error":null})"},
        {R"({"index":3,"description":"d","action":["Chat","m"],"status":"PendingReview","result":"ok",)"
         R"("error":null,"depends_on":[2,0]})",
         R"({"index":3,"description":"d","action":{"type":"Chat","message":"m"},"status":"pending_review",)"
         R"("result":"ok","error":null,"depends_on":[2,0]})"},
        {R"({"index":0,"description":"d","action":["Chat","m"],"status":"failed","depends_on":[]})",
         R"({"index":0,"description":"d","action":{"type":"Chat","message":"m"},"status":"failed",)"
         R"("result":null,"error":null})"},
        // The array form: every field, a trailing depends_on may be left off.
        {R"([1,"d",["Shell","ls"],"completed",null,"e"])",
         R"({"index":1,"description":"d","action":{"type":"Shell","command":"ls"},"status":"completed",)"
         R"("result":null,"error":"e"})"},
        {R"([1,"d",["Shell","ls"],"completed",null])", "error: invalid length 5, expected 7 elements"},
        {R"({"index":0,"description":"d","action":["Chat","m"]})", "error: missing field `status`"},
        {R"({"index":-1,"description":"d","action":["Chat","m"],"status":"pending"})",
         "error: invalid value: integer `-1`, expected u64"},
        {R"({"index":1.5,"description":"d","action":["Chat","m"],"status":"pending"})",
         "error: invalid type: floating point `1.5`, expected u64"},
        {R"({"index":1e2,"description":"d","action":["Chat","m"],"status":"pending"})",
         "error: invalid type: floating point `100.0`, expected u64"},
        {R"({"index":0,"index":1})", "error: duplicate field `index`"},
        {R"("step")", "error: invalid type: string \"step\", expected struct PlanTask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(round_trip<PlanTask>(c.json), c.written);
    }
    // A list fails on its first bad element.
    EXPECT_EQ(rec::parse<Plan>(fmt::format("[{},{}]", STEP, STEP)).size(), 2u);
    // The doubled braces are fmt's escape for a literal {}, so the second element is an empty
    // object.
    EXPECT_THROW(rec::parse<Plan>(fmt::format("[{},{{}}]", STEP)), JsonError);
}

TEST(Goal, ReadsThePlanUnderEitherKeyButNotBoth) {
    // Builds a goal without its plan; extra goes in before the closing brace and so has to be
    // empty or start with a comma.
    auto goal = [](std::string_view extra) {
        return fmt::format(R"({{"id":"g1","title":"t","description":"d","status":"in_progress",)"
                           R"("created_at":"c","updated_at":"u"{}}})",
                           extra);
    };
    struct Case { std::string extra; std::string_view error; };
    // An empty error means the goal must be read. "tasks" is another name for the same field, so
    // giving both counts as a duplicate, and the messages speak of `steps` whichever key was
    // meant.
    const Case cases[] = {
        {fmt::format(R"(,"steps":[{}])", STEP), ""},
        {fmt::format(R"(,"tasks":[{}])", STEP), ""},
        {fmt::format(R"(,"summary":null,"tasks":[{}])", STEP), ""},
        {"", "missing field `steps`"},
        {R"(,"steps":[],"tasks":[])", "duplicate field `steps`"},
        {R"(,"steps":{})", "invalid type: map, expected a sequence"},
        {R"(,"steps":[{"index":0}])", "missing field `description`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        try {
            auto g = rec::read<Goal>(parse_json(goal(c.extra)));
            // Reaching this line means that nothing was thrown, so a case that expects an error
            // fails here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(g.id, "g1");
            EXPECT_EQ(g.status, PlanStatus::InProgress);
            ASSERT_EQ(g.steps.size(), 1u);
            EXPECT_EQ(g.steps[0].action, TaskAction::chat("m"));
            EXPECT_EQ(g.summary, std::nullopt);
        } catch (const JsonError& e) {
            // Also catches the opposite slip: a good case that throws compares its message with an
            // empty string.
            EXPECT_EQ(e.what(), c.error);
        }
    }
    EXPECT_THROW(rec::parse<Goal>(R"({"title":null,"description":"d","status":"pending","steps":[],)"
                                  R"("created_at":"c","updated_at":"u"})"),
                 JsonError);
    // The array form, and a list of goals.
    auto goals = rec::parse<std::vector<Goal>>(R"([[null,"t","d","completed",[],"c","u",null,"s"]])");
    // In the array form the position decides the field: the leading null is the id and the last
    // element is the summary.
    ASSERT_EQ(goals.size(), 1u);
    EXPECT_EQ(goals[0].summary, "s");
    // Writing and reading again must lose nothing, the missing id included.
    EXPECT_EQ(rec::read<Goal>(Json(rec::write(goals[0]))), goals[0]);
}

TEST(Goal, NewGoalIsPendingAndStampedOnce) {
    auto g = Goal::make_new("t", "d");
    EXPECT_EQ(g.status, PlanStatus::Pending);
    EXPECT_TRUE(g.steps.empty());
    EXPECT_FALSE(g.id);
    // Both stamps must come from one reading of the clock; two readings could differ and break the
    // equality.
    EXPECT_EQ(g.created_at, g.updated_at);
    // UTC is written as a numeric offset, not as "Z".
    EXPECT_TRUE(g.created_at.ends_with("+00:00"));
    EXPECT_TRUE(parse_rfc3339(g.created_at));
}

TEST(Goal, CountsOnlyCompletedSteps) {
    Goal g;
    EXPECT_EQ(g.completed_count(), 0u);
    // Two of the five are Completed. Failed, Approved and PendingReview do not add to the count,
    // although work on them may have been done.
    for (auto s : {PlanStatus::Completed, PlanStatus::Failed, PlanStatus::Completed, PlanStatus::Approved,
                   PlanStatus::PendingReview}) {
        g.steps.emplace_back();
        g.steps.back().status = s;
    }
    EXPECT_EQ(g.completed_count(), 2u);
}
