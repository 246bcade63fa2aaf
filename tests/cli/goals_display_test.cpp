// The goal commands' texts and plan operations, without a terminal.
#include <gtest/gtest.h>

#include "api/goal_streams.hpp"
#include "cli/goals.hpp"
#include "colors.hpp"
#include "goal_cases.hpp"
#include "log.hpp"
#include "support/ansi.hpp"

using namespace vesk;
using namespace vesk::cli::goals;
using test::chat_step;
using test::esc;

namespace {

// Step indexes count from 0 and step texts from 1: goal_with({Completed, Failed}) holds "step 1"
// at index 0 and "step 2" at index 1. The goal's own status keeps its default, which the views
// show as [pending].
Goal goal_with(std::vector<PlanStatus> statuses) {
    Goal g;
    g.id = "g-1";
    g.title = "Ship it";
    for (size_t i = 0; i < statuses.size(); ++i)
        g.steps.push_back(chat_step(i, "step " + std::to_string(i + 1), statuses[i]));
    return g;
}

std::string plain(std::string_view s) { return log::strip_escapes(s); }

using enum PlanStatus;

}  // namespace

// The limit counts characters, not bytes, and the "..." comes on top of it: "abcd" with 3 gives
// six characters. A text that just fits stays as it is.
TEST(GoalText, TruncateCountsCharacters) {
    struct Case { std::string_view text; size_t max; std::string_view want; };
    const Case cases[] = {
        {"abcd", 3, "abc..."},
        {"abc", 3, "abc"},
        {"", 0, ""},
        {"ééé é", 3, "ééé..."},  // two-byte characters stay whole
        {"日本語テキスト", 2, "日本..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(truncate(c.text, c.max), c.want);
    }
}

// An object ends at its matching brace, and braces inside strings do not count. In the escaped
// quote case a scan that took \" for the end of the string would count the } behind it, stop one
// brace early and leave "a}b".
TEST(GoalText, StripToolEventsRemovesWholeObjects) {
    struct Case { const char* name; std::string_view text; std::string_view want; };
    const Case cases[] = {
        {"no marker", "plain {text}", "plain {text}"},
        {"two adjacent", R"(a{"__tool_event":"call","name":"x"}{"__tool_event":"result","success":true}b)", "ab"},
        {"braces inside a string", R"(a{"__tool_event":"call","arguments":{"q":"}{"}}b)", "ab"},
        {"escaped quote", R"(a{"__tool_event":"call","arguments":{"q":"say \"}\" ok"}}b)", "ab"},
        {"left open drops the rest", R"(a{"__tool_event":"call","arguments":{"q":1}b)", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_tool_events(c.text), c.want);
    }
}

TEST(GoalText, ChecklistHeaderCountsAndMarks) {
    auto mixed = goal_with({Completed, Failed, Pending, Pending});
    // The second argument is the 0-based index of the current step, so 2 puts the ▶ on step 3.
    // That step is still Pending and also counts among the 2 pending.
    auto text = checklist_text(mixed, 2);
    EXPECT_NE(text.find(esc(R"(\e[1mPlan:\e[0m Ship it \e[2m(1/4 done, 1 failed, 2 pending)\e[0m)")), std::string::npos)
        << test::show(text);
    EXPECT_NE(text.find(esc(R"(  \e[32m☑\e[0m \e[2m1.\e[0m step 1)")), std::string::npos);
    EXPECT_NE(text.find(esc(R"(  \e[31m☒\e[0m \e[2m2.\e[0m step 2)")), std::string::npos);
    EXPECT_NE(text.find(std::string(colors::amber()) + esc(R"(▶\e[0m \e[2m3.)")), std::string::npos);  // current
    EXPECT_NE(text.find(esc(R"(  \e[2m☐\e[0m \e[2m4.)")), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n"));

    // Failed and pending counts of zero are left out of the header, and a goal without steps has
    // no checklist at all.
    auto all_done = plain(checklist_text(goal_with({Completed, Completed})));
    EXPECT_NE(all_done.find("(2/2 done)"), std::string::npos) << all_done;
    EXPECT_EQ(checklist_text(goal_with({})), "");
}

// A failed step counts as finished here, and one in progress as pending. The bar has 20 cells and
// rounds up while the percentage rounds down: 2 of 3 is 13.3 cells, drawn as 14, and 66.7%, shown
// as 66%.
TEST(GoalText, ProgressBarFillsByFinishedSteps) {
    struct Case { std::vector<PlanStatus> steps; std::string_view want; };
    const Case cases[] = {
        {{Pending, Pending, Pending}, "  → progress: ░░░░░░░░░░░░░░░░░░░░ 0%  (✓0, 3 pending)\n"},
        {{Completed, Pending, Pending}, "  → progress: ███████░░░░░░░░░░░░░ 33%  (✓1, 2 pending)\n"},
        {{Completed, Failed, InProgress}, "  → progress: ██████████████░░░░░░ 66%  (✓1, ✗1, 1 pending)\n"},
        {{Completed, Failed, Completed}, "  → progress: ████████████████████ 100%  (✓2, ✗1, 0 pending)\n"},
    };
    for (const auto& c : cases) {
        auto text = progress_line_text(goal_with(c.steps));
        EXPECT_EQ(plain(text), c.want);
    }
    EXPECT_EQ(progress_line_text(goal_with({})), "");
}

TEST(GoalText, CreatedGoalView) {
    auto g = goal_with({Pending});
    // The view cuts the command after 30 characters, "make all && make install && ma", and adds
    // the dots.
    g.steps[0].action = TaskAction::shell("make all && make install && make check-everything");
    g.steps.push_back(chat_step(1, "look", Pending));
    g.steps[1].action = TaskAction::tool("recall", Json{{"key", "k"}});
    EXPECT_EQ(plain(goal_plan_text(g)),
              "Goal created: Ship it (id: g-1)\n\nPlan (2 steps):\n\n"
              "  1. step 1 (shell:make all && make install && ma...)\n  2. look (tool:recall)\n\n"
              "Run with: /run g-1\n");
    // Without an id the view shows ? in its place, and without steps it leaves out the /run hint.
    Goal bare;
    bare.title = "Bare";
    EXPECT_EQ(plain(goal_plan_text(bare)), "Goal created: Bare (id: ?)\n\nNo steps.\n");
}

TEST(GoalText, ServerTextLosesControlCharacters) {
    auto g = goal_with({Pending});
    // This sequence would set the window title and the one in the description would clear the
    // screen, so server text passed on unchanged could act on the user's terminal.
    g.title = "evil\x1b]0;owned\x07 title";
    g.steps[0].description = "step\x1b[2J one";
    // goal_row and checklist_text add colour sequences of their own, so the check looks for the
    // planted ones rather than for any escape character.
    for (const auto& text : {checklist_text(g), goal_plan_text(g), goal_row(g), goal_detail_text(g, 80)}) {
        EXPECT_EQ(text.find("\x1b]"), std::string::npos) << test::show(text);
        EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << test::show(text);
    }
}

TEST(GoalDetail, ResultsWithoutToolEventsAndErrorsFirst) {
    auto g = goal_with({Failed, Completed});
    g.description = "All of it";
    g.steps[0].error = "disk full";
    g.steps[0].result = "partial *result*";
    // Cutting the object out leaves two blanks, which must count as an empty result too.
    g.steps[1].result = R"({"__tool_event":"call","name":"x","arguments":{}}  )";
    g.summary = "Half done";
    auto text = plain(goal_detail_text(g, 73));
    // The cut falls before the newline that leads the first step row, so this also pins the blank
    // line between the description and the steps.
    EXPECT_EQ(text.substr(0, text.find("\n  [fail]")), "Ship it  [pending]\nAll of it\n");
    auto error = text.find("       disk full\n");
    auto result = text.find("partial result");
    ASSERT_NE(error, std::string::npos) << text;
    ASSERT_NE(result, std::string::npos) << text;
    EXPECT_LT(error, result);
    // Step 2's result is nothing but a tool event: no result block at all.
    auto second = text.substr(text.find("  [done] 2. step 2"));
    EXPECT_EQ(second, "  [done] 2. step 2\n       ▸ chat  step 2…\n\nSummary: Half done\n");
}

// Blanks around the colon are trimmed, but without a colon the whole text serves as both values,
// trailing blank included. The split itself does not reject an empty title.
TEST(GoalPlanning, SplitAtTheFirstColon) {
    struct Case { std::string_view text; std::string_view title, description; };
    const Case cases[] = {
        {"Ship it : all of it: now", "Ship it", "all of it: now"},
        {"no colon here ", "no colon here ", "no colon here "},
        {":only description", "", "only description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto [title, description] = split_plan_text(c.text);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(description, c.description);
    }
}

// initial is an index into entries. Where the goal can be neither run nor approved the selection
// starts on Back, so a stray Enter neither edits nor deletes.
TEST(GoalBrowser, ActionMenuFollowsTheListedStatus) {
    using enum GoalAction;
    struct Case { PlanStatus status; std::vector<GoalAction> entries; GoalAction first; };
    const Case cases[] = {
        {Pending, {Run, Edit, Delete, Back}, Run},
        {Failed, {Run, Edit, Delete, Back}, Run},
        {PendingReview, {Approve, Reject, Run, Edit, Delete, Back}, Approve},
        {InProgress, {Edit, Delete, Back}, Back},
        {Approved, {Edit, Delete, Back}, Back},
        {Rejected, {Edit, Delete, Back}, Back},
        {Completed, {Edit, Delete, Back}, Back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_string(c.status));
        auto menu = action_menu(c.status);
        EXPECT_EQ(menu.entries, c.entries);
        EXPECT_EQ(menu.entries.at(menu.initial), c.first);
    }
    auto row = goal_row(goal_with({Completed, Pending, Pending}));
    EXPECT_EQ(row, esc(R"(\e[2m[pending]\e[0m Ship it \e[2m(1/3)\e[0m)"));
}

TEST(PlanEditing, DeleteRenumbersAndMovesLaterDependencies) {
    Plan plan{chat_step(0, "a"), chat_step(1, "b"), chat_step(2, "c", Pending, {0}), chat_step(3, "d", Pending, {2, 0})};
    // The argument is a 0-based index, but the answer holds step numbers from 1: c and d, at 2 and
    // 3, come back as 3 and 4.
    EXPECT_EQ(dependents(plan, 0), (std::vector<size_t>{3, 4}));
    EXPECT_EQ(dependents(plan, 1), std::vector<size_t>{});
    // Deleting b moves c from index 2 to 1 and d from 3 to 2. Left at 2, d's reference to c would
    // then point at d itself.
    auto after = without_step(plan, 1);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].description, "c");
    EXPECT_EQ(after[1].index, 1u);
    EXPECT_EQ(after[1].depends_on, std::vector<uint64_t>{0});  // before the deleted step: unchanged
    EXPECT_EQ(after[2].index, 2u);
    EXPECT_EQ(after[2].depends_on, (std::vector<uint64_t>{1, 0}));  // after it: one down
}

TEST(PlanEditing, InsertKeepsDependenciesOnTheSameSteps) {
    Plan plan{chat_step(0, "a"), chat_step(1, "b", Pending, {0})};
    // position counts steps from 1, while at is the 0-based index where the new step ends up.
    struct Case { size_t position; size_t at; std::vector<uint64_t> b_depends; };
    const Case cases[] = {
        {1, 0, {1}},   // before step 1: b's dependency follows a to position 1
        {2, 1, {0}},   // between: a stays at 0
        {0, 2, {0}},   // 0 appends
        {3, 2, {0}},   // n + 1 appends
        {99, 2, {0}},  // larger appends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        auto after = with_inserted_step(plan, c.position, "new");
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after[c.at].description, "new");
        EXPECT_EQ(after[c.at].action, TaskAction::chat("new"));
        EXPECT_TRUE(after[c.at].depends_on.empty());
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after[i].index, i);
        auto b = std::find_if(after.begin(), after.end(), [](const PlanTask& t) { return t.description == "b"; });
        EXPECT_EQ(b->depends_on, c.b_depends);
    }
    auto first = with_inserted_step({}, 1, "only");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].index, 0u);
}

TEST(PlanEditing, EditChangesAChatMessageButNotAToolCall) {
    Plan plan{chat_step(0, "a"), chat_step(1, "b")};
    plan[1].action = TaskAction::tool("recall", Json{{"key", "k"}});
    // A chat step holds the same words as description and message, so an edit changes both. A tool
    // call's arguments do not follow from a sentence, so there only the description changes.
    EXPECT_EQ(with_edited_step(plan, 0, "A")[0].action, TaskAction::chat("A"));
    auto tool = with_edited_step(plan, 1, "B")[1];
    EXPECT_EQ(tool.description, "B");
    EXPECT_EQ(tool.action, TaskAction::tool("recall", Json{{"key", "k"}}));
}
