// The keys that answer or leave the follow-up questions of the line-mode
// actions: Esc or Ctrl-C at any later question abandons the whole action and
// sends nothing; nothing typed to answer a question (the rest of "yes" or
// "no", its Enter) reaches the next prompt.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/agents.hpp"
#include "cli/deployments.hpp"
#include "cli/goals.hpp"
#include "cli/memory.hpp"
#include "platform/term/prompts.hpp"
#include "session_fixture.hpp"

namespace vesk {
namespace {

using test::Answer;
namespace dep = cli::deployments;

// What a terminal sends for the Down arrow. It begins with the same byte as a lone Esc, so the
// prompts have to tell the two apart.
constexpr std::string_view DOWN = "\x1b[B";
constexpr std::string_view ESC = "\x1b";
constexpr std::string_view CTRL_C = "\x03";

// One exchange with the terminal. An empty wait types the keys at once, and empty keys only wait
// for the text.
struct Step {
    std::string wait;  // shown before the keys are typed
    std::string keys;
};

// One run of an action from its first prompt to its end. The steps are played in order, then the
// outcome is awaited, and the forbidden requests are checked last.
struct Case {
    std::string name;
    std::function<void(CliAgent&)> run;
    std::vector<Step> steps;
    std::string outcome;             // shown once the action is over
    std::vector<std::string> never;  // "METHOD path" that must not go out
    bool menu_loop = false;          // the action menu comes back, and Esc leaves it
};

// Answers what the actions read on their way to a question, mostly with empty lists. The single
// key k1 gives the revoke cases something to choose. The creating and autoscaling requests get no
// answer, since no case should send them.
void serve(test::SessionFixture& f) {
    const std::string_view dep = "/auth/deployments/dep-1";
    f.server.on("GET", std::string(dep) + "/nodes", Answer::json(200, R"({"nodes":[]})"));
    f.server.on("GET", std::string(dep) + "/keys", Answer::json(200, R"({"keys":[{"id":"k1","label":"old"}]})"));
    f.server.on("DELETE", std::string(dep) + "/keys/k1", Answer::json(200, "{}"));
    f.server.on("DELETE", "/memory/qs", Answer::json(200, "{}"));
    f.server.on("GET", std::string(dep) + "/backups", Answer::json(200, R"({"backups":[]})"));
    f.server.on("GET", "/agents", Answer::json(200, R"({"agents":[]})"));
    f.server.on("GET", "/providers", Answer::json(200, R"({"providers":[]})"));
    f.server.on("GET", "/collections", Answer::json(200, R"({"available":[],"active":[]})"));
}

TEST(FollowUpKeys, LeavingALaterQuestionSendsNothingAndAnAnswerStaysWithItsQuestion) {
    auto keys = [](CliAgent& a) { dep::cmd_keys_for_deployment(a.client(), "dep-1", "alpha"); };
    auto cluster = [](CliAgent& a) { dep::cmd_cluster_for_deployment(a.client(), "dep-1", "alpha"); };
    auto backups = [](CliAgent& a) { dep::cmd_backups_for_deployment(a.client(), "dep-1", "alpha"); };
    auto agent_new = [](CliAgent& a) { cli::agents::cmd_agent_new(a); };
    // Down and Enter choose the second entry of a menu, while a plain Enter takes the first.
    const std::string autoscale = std::string(DOWN) + "\r";
    // The last step waits for the description prompt but types nothing, so each case can supply
    // its own answer there.
    const std::vector<Step> to_agent_description = {
        {"Name (required", "helper\r"}, {"Provider", "openai\r"}, {"Model", "gpt\r"}, {"Description (optional", ""}};
    // Works on a copy of the shared steps, so the cases do not affect each other. The added steps
    // start with an empty wait because the description prompt has already been awaited.
    auto agent_steps = [&](std::vector<Step> more) {
        auto steps = to_agent_description;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // Written as method, blank and path, the form of the recorded request lines, because the final
    // check compares whole strings.
    const std::string AUTOSCALING = "PUT /auth/deployments/dep-1/autoscaling";
    const std::string NEW_KEY = "POST /auth/deployments/dep-1/keys";
    // The cases leave at first, middle and late questions, since answers already given must not be
    // sent either. The typed-out "no" and "YeS" cover keys left over after the first letter may
    // have settled the question.
    const Case cases[] = {
        {"autoscaling, Esc at the first bound", cluster,
         {{"Action", autoscale}, {"min_nodes", std::string(ESC)}}, "Cancelled.", {AUTOSCALING}, true},
        {"autoscaling, Ctrl-C at the second bound", cluster,
         {{"Action", autoscale}, {"min_nodes", "\r"}, {"max_nodes", std::string(CTRL_C)}}, "Cancelled.",
         {AUTOSCALING}, true},
        {"new key, Ctrl-C at the description", keys,
         {{"Action", "\r"}, {"Label", "ci\r"}, {"Description", std::string(CTRL_C)}}, "Cancelled.", {NEW_KEY}, true},
        {"new key, Esc at the admin question", keys,
         {{"Action", "\r"}, {"Label", "ci\r"}, {"Description", "\r"}, {"Admin privileges?", std::string(ESC)}},
         "Cancelled.", {NEW_KEY}, true},
        {"new backup, Ctrl-C at the description", backups,
         {{"Action", "\r"}, {"Type", "\r"}, {"Description", std::string(CTRL_C)}}, "Cancelled.",
         {"POST /auth/deployments/dep-1/backup"}, true},
        {"new agent, Ctrl-C at the description", agent_new, agent_steps({{"", std::string(CTRL_C)}}), "Cancelled.",
         {"POST /agents"}},
        {"new agent, Esc at a permission question", agent_new,
         agent_steps({{"", "\r"},
                      {"System prompt", "\r"},
                      {"Max RAG snippets", "\r"},
                      {"Min relevance score", "\r"},
                      {"Search fields", "\r"},
                      {"Write tools", "\r"},
                      {"File mutations", std::string(ESC)}}),
         "Cancelled.", {"POST /agents"}},
        {"a no typed out in full", [](CliAgent& a) { cli::memory::cmd_memory_delete(a.client(), "qs"); },
         {{"Delete memory", "no\r"}}, "Cancelled.", {"DELETE /memory/qs"}},
        {"a yes typed out in full, then the menu again", keys,
         {{"Action", std::string(DOWN) + "\r"}, {"Revoke which key?", "\r"}, {"Revoke key", "YeS\r"}}, "Key revoked.",
         {}, true},
        {"y and Enter, then the menu again", keys,
         {{"Action", std::string(DOWN) + "\r"}, {"Revoke which key?", "\r"}, {"Revoke key", "y\r"}}, "Key revoked.",
         {}, true},
        {"goal by hand, Esc at a step", [](CliAgent& a) { cli::goals::cmd_goal_create(a); },
         {{"Goal title", "ship\r"},
          {"Goal description", "it\r"},
          {"How would you like to plan", std::string(DOWN) + "\r"},
          {"Step 1", "build\r"},
          {"Step 2", std::string(ESC)}},
         "Cancelled.", {"POST /goals"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts with an empty request record, so a request from one
        // case cannot be blamed on another.
        test::SessionFixture f;
        serve(f);
        auto pty = test::Pty::spawn(
            [&f, run = c.run] {
                auto agent = f.make_agent();
                run(*agent);
                std::printf("<<DONE>>\n");
                std::fflush(stdout);
                // What the next question gets.
                auto next = platform::term::input({.title = "Next", .allow_empty = true});
                // Leftover keys would show up here: a stray Enter would give an empty value, which
                // allow_empty lets through, and a stray Esc would give "(left)".
                std::printf("<<NEXT=%s>>\n", next.value_or("(left)").c_str());
                std::fflush(stdout);
                return 0;
            },
            120, 40);
        for (const auto& s : c.steps) {
            if (!s.wait.empty()) {
                ASSERT_TRUE(pty->wait_for(s.wait)) << test::plain_output(*pty);
            }
            pty->type(s.keys);
        }
        ASSERT_TRUE(pty->wait_for(c.outcome)) << test::plain_output(*pty);
        // Actions with a menu return to it after the outcome, so they need one more Esc before
        // they end and the marker can appear.
        if (c.menu_loop) {
            ASSERT_TRUE(pty->wait_for("Action")) << test::plain_output(*pty);
            pty->type(ESC);
        }
        // The next keys must wait for this marker, because typed earlier they could be read by the
        // action itself.
        ASSERT_TRUE(pty->wait_for("<<DONE>>")) << test::plain_output(*pty);
        ASSERT_TRUE(pty->wait_for("Next"));
        pty->type("after\r");
        // The value has to be exactly "after": the rest of a typed "yes" would stand in front of
        // it and break the match.
        EXPECT_TRUE(pty->wait_for("<<NEXT=after>>")) << test::plain_output(*pty);
        EXPECT_EQ(pty->wait_exit(), 0);
        // Checked after the process has exited, when no further request can come from it. Other
        // requests, such as the lists a menu loads, are allowed, and a case with an empty list
        // checks nothing here.
        for (const auto& line : f.request_lines())
            for (const auto& never : c.never) EXPECT_NE(line, never);
    }
}

}  // namespace
}  // namespace vesk
