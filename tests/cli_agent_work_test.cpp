// The session's chat, goal, collection and permission operations against the
// loopback server: what each sends and the session state it leaves,
// including the put-back of a per-collection level whose push failed.
#include "cli_agent.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "record.hpp"
#include "support/agent_session.hpp"

using namespace std::chrono_literals;
using vesk::CliAgent;
using vesk::Json;
using vesk::VeskError;
using vesk::config::CollectionPermissions;
using vesk::config::PermissionLevel;
using vesk::test::Answer;

namespace {

constexpr auto kLong = 10s;  // generous: only reached when something is broken

// One-letter levels keep the permission tables below readable; CollectionPermissions rows list
// them in the order read, write, delete.
constexpr auto A = PermissionLevel::Allow;
constexpr auto C = PermissionLevel::Confirm;
constexpr auto D = PermissionLevel::Deny;

struct Session : vesk::test::AgentSession {
    // Nullopt means the collection has no entry at all, which differs from an entry whose three
    // levels are all unset. The tests on clearing rely on that difference.
    std::optional<CollectionPermissions> entry(const std::string& name) const {
        auto perms = agent->config().permissions.collections;
        auto it = perms.find(name);
        return it == perms.end() ? std::nullopt : std::optional(it->second);
    }
    // Nullopt erases the entry. The edit is made on a copy of the config and stored with
    // set_config, which sends nothing, so tests can seed state and still count the requests of the
    // operation under test.
    void set_entry(const std::string& name, std::optional<CollectionPermissions> e) {
        auto c = agent->config();
        if (e)
            c.permissions.collections[name] = *e;
        else
            c.permissions.collections.erase(name);
        agent->set_config(c);
    }
};

// The display text of the VeskError `fn` throws; "" when it returns.
std::string error_of(const std::function<void()>& fn) {
    // Only VeskError is turned into text. Another exception type passes through and fails the
    // test, and inside one of the runner threads below it would end the process.
    try {
        fn();
        return "";
    } catch (const VeskError& e) {
        return e.what();
    }
}

// A complete goal, as opposed to the bare {"id":...} objects used to provoke parse errors. The
// doubled braces are fmt escapes for single ones, and the id is inserted unescaped, so it must not
// contain quotes or backslashes.
std::string goal_json(std::string_view id) {
    return fmt::format(R"({{"id":"{}","title":"T","description":"D","status":"pending","steps":[],)"
                       R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})",
                       id);
}

// One server-sent event. The blank line at the end is what completes it, so several results can be
// joined with + and sent as one chunk. The data must stay on one line.
std::string sse(std::string_view name, std::string_view data) {
    return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

}  // namespace

// --- Chats ---------------------------------------------------------------------

TEST(CliAgentChats, CreateMakesTheNewChatCurrentOnlyOnSuccess) {
    struct Case {
        Answer answer;
        std::string error;  // "" when the new id "c9" must become current
    };
    // A chat_id that is a number is treated like a missing one, and an unknown member such as "x"
    // is ignored. A 401 gets its own message, while a 500 carries the status and the server's
    // error text.
    const Case cases[] = {
        {Answer::json(200, R"({"chat_id":"c9","x":1})"), ""},
        {Answer::json(200, R"({"chat_id":9})"), "agent error: no chat_id in response"},
        {Answer::json(200, R"({})"), "agent error: no chat_id in response"},
        {Answer::json(401, "{}"), "unauthorized: session expired or invalid"},
        {Answer::json(500, R"({"error":"down"})"), "agent error: 500 Internal Server Error: down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Session s;
        s.server.on("POST", "/chats", c.answer);
        // An earlier chat and title are in place first, so a failed call that cleared or replaced
        // either of them would show.
        s.agent->set_chat("old");
        s.agent->set_chat_title("Old title");
        std::string id;
        EXPECT_EQ(error_of([&] { id = s.agent->create_chat(); }), c.error);
        EXPECT_EQ(s.agent->chat_id(), c.error.empty() ? "c9" : "old");
        EXPECT_EQ(s.agent->chat_title(), "Old title");  // the caller clears it
        auto reqs = s.server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].body, "{}");
    }
}

TEST(CliAgentChats, BranchUsesTheCurrentChatAndStartsUntitled) {
    Session s;
    // With no current chat there is no parent to name, so the call must fail before anything is
    // sent.
    EXPECT_EQ(error_of([&] { s.agent->branch_chat(3); }), "agent error: no active chat to branch from");
    EXPECT_TRUE(s.server.requests().empty());

    s.agent->set_chat("p1");
    s.agent->set_chat_title("Parent");
    // A 200 without chat_id is still a failure, and both the id and the title must survive it.
    s.server.on("POST", "/chats/branch", Answer::json(200, R"({"parent":"p1"})"));
    EXPECT_EQ(error_of([&] { s.agent->branch_chat(3); }), "agent error: no chat_id in branch response");
    EXPECT_EQ(s.agent->chat_id(), "p1");
    EXPECT_EQ(s.agent->chat_title(), "Parent");

    // Scripting the same method and path again replaces the earlier answer. Many tests here use
    // this to run a failure first and then a success.
    s.server.on("POST", "/chats/branch", Answer::json(200, R"({"chat_id":"b1"})"));
    EXPECT_EQ(s.agent->branch_chat(4), "b1");
    EXPECT_EQ(s.agent->chat_id(), "b1");
    EXPECT_EQ(s.agent->chat_title(), std::nullopt);
    auto reqs = s.server.requests();
    // The first branch_chat call never reached the server, so the two requests are the failed
    // branch at 3 and the good one at 4; index 1 is the latter.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(Json::parse(reqs[1].body), Json::parse(R"({"parent_chat_id":"p1","branch_point_idx":4})"));
}

TEST(CliAgentChats, ChatInfoFillsTheGapsAndKeepsTheAskedId) {
    Session s;
    // The answer names another chat, but the result keeps the id that was asked for. Absent
    // provider and model become empty strings, an absent title stays nullopt and an absent count
    // becomes 0.
    s.server.on("GET", "/chats/c%201", Answer::json(200, R"({"chat_id":"other","agent_id":"a"})"));
    EXPECT_EQ(s.agent->get_chat_info("c 1"), (vesk::ChatInfoResponse{"c 1", "", "", {}, std::nullopt, 0}));
    EXPECT_EQ(s.server.requests().at(0).path, "/chats/c%201");

    s.server.on("GET", "/chats/c2",
                Answer::json(200, R"({"chat_id":"c2","title":"T","llm_provider":"p","llm_model":"m",)"
                                  R"("message_count":7})"));
    EXPECT_EQ(s.agent->get_chat_info("c2"), (vesk::ChatInfoResponse{"c2", "p", "m", {}, "T", 7}));

    // Although its value is not used in the result, chat_id must be present in the answer: without
    // it the whole response fails to parse.
    s.server.on("GET", "/chats/c3", Answer::json(200, R"({"title":"T"})"));
    EXPECT_TRUE(error_of([&] { s.agent->get_chat_info("c3"); }).starts_with("agent error: JSON parse error: "));
    EXPECT_EQ(error_of([&] { s.agent->get_chat_info("gone"); }), "not found");
}

TEST(CliAgentChats, HistoryKeepsTheLastMessages) {
    Session s;
    Json messages = Json::array();
    // Messages are numbered from 1 to 30, so each one's "n" shows its place in the full history.
    for (int i = 1; i <= 30; ++i) messages.push_back(Json{{"n", i}});
    s.server.on("GET", "/chats/c/messages", Answer::json(200, Json{{"messages", messages}}.dump()));
    struct Case { uint64_t count; int first, size; };
    // Each row is the count asked for, the first "n" expected and the number returned. Asking for
    // 10 of 30 skips 20 and starts at 21; asking for 31 is capped at the 30 there are. For 0 the
    // result is empty, so the first value is never compared.
    const Case cases[] = {{10, 21, 10}, {0, 0, 0}, {30, 1, 30}, {31, 1, 30}, {1, 30, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto got = s.agent->get_history("c", c.count);
        ASSERT_EQ(got.size(), static_cast<size_t>(c.size));
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(got[i]["n"], c.first + i);
    }
}

TEST(CliAgentChats, MergeSendsAnEmptyStrategyAndChangesNothing) {
    Session s;
    s.agent->set_chat("t");
    s.server.on("POST", "/chats/merge", Answer::json(200, R"({"message_count":12})"));
    // The server's answer is returned as it came. The empty strategy is sent as "" rather than
    // left out of the body.
    EXPECT_EQ(s.agent->merge_chats({"s1"}, "t", ""), Json::parse(R"({"message_count":12})"));
    EXPECT_EQ(Json::parse(s.server.requests().at(0).body),
              Json::parse(R"({"source_chat_ids":["s1"],"target_chat_id":"t","strategy":""})"));
    EXPECT_EQ(s.agent->chat_id(), "t");
}

TEST(CliAgentChats, ExportTakesTheFirstListedEntryOrNulls) {
    Session s;
    s.server.on("GET", "/chats/c1/messages", Answer::json(200, R"({"messages":[{"role":"user","content":"hi"}]})"));
    s.server.on("GET", "/chats/c2/messages", Answer::json(200, R"({"messages":[]})"));
    // Two entries share the id c1 and each lacks a member the other has. The export must use the
    // first one alone, giving a null provider instead of borrowing "p" from the second. c2 is not
    // listed, so its title, model and provider are all null.
    s.server.on("GET", "/chats",
                Answer::json(200, R"({"chats":[{"chat_id":"c1","title":"First","llm_model":"m"},)"
                                  R"({"chat_id":"c1","title":"Second","llm_provider":"p"}]})"));
    // Written in member-name order, as the export file shows it.
    EXPECT_EQ(s.agent->export_chat("c1").dump(),
              R"({"chat_id":"c1","llm_model":"m","llm_provider":null,)"
              R"("messages":[{"content":"hi","role":"user"}],"title":"First"})");
    EXPECT_EQ(s.agent->export_chat("c2").dump(),
              R"({"chat_id":"c2","llm_model":null,"llm_provider":null,"messages":[],"title":null})");

    // The messages route still answers 200, but a failed chat list is enough to fail the whole
    // export.
    s.server.on("GET", "/chats", Answer::json(500, "broken"));
    EXPECT_EQ(error_of([&] { s.agent->export_chat("c1"); }), "agent error: 500 Internal Server Error: broken");
}

TEST(CliAgentChats, TitleChangesOnlyAfterTheServerAccepted) {
    Session s;
    s.agent->set_chat_title("Local");
    s.agent->set_chat_title(std::nullopt);  // local only: nothing is sent
    EXPECT_EQ(s.agent->chat_title(), std::nullopt);
    // Unlike set_chat_title, set_title needs a current chat, because the chat id is part of the
    // request path. It throws before sending.
    EXPECT_EQ(error_of([&] { s.agent->set_title("New"); }), "agent error: no active chat");
    EXPECT_TRUE(s.server.requests().empty());

    // The slash in the id must go out as %2F; sent raw, it would split the id into two path
    // segments.
    s.agent->set_chat("c/1");
    s.agent->set_chat_title("Before");
    s.server.on("PUT", "/chats/c%2F1/title", Answer::text(500, "no"));
    EXPECT_EQ(error_of([&] { s.agent->set_title("New"); }),
              "agent error: set title: 500 Internal Server Error: no");
    // The server refused, so the local title must still be the one from before the call.
    EXPECT_EQ(s.agent->chat_title(), "Before");

    s.server.on("PUT", "/chats/c%2F1/title", Answer::json(200, "{}"));
    s.agent->set_title("New");
    EXPECT_EQ(s.agent->chat_title(), "New");
    auto reqs = s.server.requests();
    EXPECT_EQ(reqs.back().path, "/chats/c%2F1/title");
    EXPECT_EQ(Json::parse(reqs.back().body), Json::parse(R"({"title":"New"})"));
}

// --- Goals -----------------------------------------------------------------------

TEST(CliAgentGoals, RequestsAndTheGoalReadBack) {
    using Run = std::function<vesk::Goal(CliAgent&)>;
    // One row describes a goal call. The run function takes the agent as a parameter because the
    // loop calls it twice, once with a good answer and once with a goal that lacks fields.
    struct Case {
        std::string method, path;  // path as sent
        Run run;
        // Nullptr skips the body check. The GET row uses it, and so does the plan row, whose body
        // is compared separately after the loop.
        const char* body;  // nullptr: none
        std::string parse_prefix;
    };
    // Declared ahead of the table because the plan row's lambda captures it by reference; it is
    // also reused after the loop.
    vesk::PlanTask step;
    step.index = 1;
    step.description = "look";
    step.action = vesk::TaskAction::chat("look around");
    // Steps left out and steps given as an empty list are different requests: the first omits
    // "steps", the second sends []. Likewise update_goal sends only the members that were given,
    // down to "{}" when there are none.
    const Case cases[] = {
        {"POST", "/goals", [](CliAgent& a) { return a.create_goal_with_steps("T", "D"); },
         R"({"description":"D","title":"T"})", "parse goal: "},
        {"POST", "/goals", [](CliAgent& a) { return a.create_goal_with_steps("T", "D", std::vector<std::string>{}); },
         R"({"description":"D","steps":[],"title":"T"})", "parse goal: "},
        {"GET", "/goals/a%2Fb%3Fc", [](CliAgent& a) { return a.get_goal("a/b?c"); }, nullptr, "parse goal: "},
        {"PUT", "/goals/g", [](CliAgent& a) { return a.update_goal("g", std::nullopt, std::nullopt); }, "{}",
         "parse goal: "},
        {"PUT", "/goals/g", [](CliAgent& a) { return a.update_goal("g", "New", std::nullopt); },
         R"({"title":"New"})", "parse goal: "},
        {"PUT", "/goals/g/plan", [&](CliAgent& a) { return a.update_goal_plan("g", {step}); },
         nullptr, "update_goal_plan response parse: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + (c.body ? c.body : ""));
        Session s;
        s.server.on(c.method, c.path, Answer::json(200, fmt::format(R"({{"goal":{}}})", goal_json("g1"))));
        EXPECT_EQ(c.run(*s.agent).id, "g1");
        auto req = s.server.requests().at(0);
        EXPECT_EQ(req.method, c.method);
        EXPECT_EQ(req.path, c.path);
        if (c.body) {
            EXPECT_EQ(Json::parse(req.body), Json::parse(c.body));
        }

        // The goal now holds only an id, so reading it must stop at the missing title. The prefix
        // shows which call failed, and it differs for the plan update.
        s.server.on(c.method, c.path, Answer::json(200, R"({"goal":{"id":"g1"}})"));
        EXPECT_EQ(error_of([&] { c.run(*s.agent); }), "agent error: " + c.parse_prefix + "missing field `title`");
    }
    // The plan goes out in the steps' written form.
    Session s;
    s.server.on("PUT", "/goals/g/plan", Answer::json(200, fmt::format(R"({{"goal":{}}})", goal_json("g"))));
    s.agent->update_goal_plan("g", {step});
    // The expected steps come from the same vesk::rec::write that serialises a PlanTask, so this
    // pins the "tasks" wrapper and that the steps go into it unchanged, whatever their written
    // form is.
    EXPECT_EQ(Json::parse(s.server.requests().at(0).body),
              (Json{{"tasks", Json::array({Json::parse(vesk::rec::write(step).dump())})}}));
}

TEST(CliAgentGoals, DeleteGoalAndTemplateFailures) {
    Session s;
    s.server.on("DELETE", "/goals/g", Answer::text(409, "running"));
    EXPECT_EQ(error_of([&] { s.agent->delete_goal("g"); }), "agent error: delete goal: 409 Conflict: running");
    // No answer is scripted for this template, so the server gives 404. The message keeps the
    // status here instead of the plain "not found" that get_chat_info reports, and nothing follows
    // it when there is no error text.
    EXPECT_EQ(error_of([&] { s.agent->delete_goal_template("t"); }),
              "agent error: delete goal template failed: 404 Not Found");
    // The list arrives under an unexpected key, which must be reported as a parse error and not
    // taken for an empty list.
    s.server.on("GET", "/goal-templates", Answer::json(200, R"({"items":[]})"));
    EXPECT_TRUE(error_of([&] { s.agent->list_goal_templates(); }).starts_with("agent error: JSON parse error: "));
}

TEST(CliAgentPlan, TokensGoToProgressAndTheDoneGoalIsReturned) {
    Session s;
    // The route has to exist before plan connects. The feed stays open until the test sends
    // "done", which lets it check tokens while the call is still running.
    auto feed = s.server.stream("POST", "/goals/stream");
    auto [tx, rx] = vesk::platform::channel<std::string>(1);  // full after one token: plan must wait, not drop
    std::optional<vesk::Goal> goal;
    // plan blocks until the stream ends, so it runs on its own thread. Moving tx in leaves plan
    // with the sender, which is why the channel can close once plan is finished with it.
    std::jthread runner([&] { goal = s.agent->plan("T", "D", std::move(tx)); });
    // Three events in one chunk. "planning" must yield no progress text, so the first value
    // received is "Step 1". The second token cannot fit until that one has been taken.
    feed->send(sse("planning", "{}") + sse("token", R"({"content":"Step 1"})") + sse("token", R"({"content":"Step 2"})"));
    auto first = rx.recv(kLong);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "Step 1");
    auto second = rx.recv(kLong);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "Step 2");
    feed->send(sse("done", fmt::format(R"({{"goal":{}}})", goal_json("g7"))));
    EXPECT_EQ(rx.recv(kLong).status, vesk::platform::RecvStatus::Closed);  // plan let go of the sender
    // goal is written on the runner thread, so it may be read only after the join.
    runner.join();
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->id, "g7");
    auto req = s.server.requests().at(0);
    EXPECT_EQ(Json::parse(req.body), Json::parse(R"({"title":"T","description":"D"})"));  // never "steps"
    EXPECT_EQ(req.header("authorization"), "Bearer tok");
}

TEST(CliAgentPlan, Failures) {
    struct Case {
        std::string name;
        std::function<void(vesk::test::StreamFeed&)> script;
        std::string error;
    };
    // A stream that closes normally without a "done" event and one that is cut off are separate
    // failures with separate messages. An "error" event passes on the server's own text, and a
    // "done" event whose goal cannot be read reports the parse error.
    const Case cases[] = {
        {"ends after a token",
         [](auto& f) {
             f.send(sse("token", R"({"content":"x"})"));
             f.finish();
         },
         "agent error: goal create stream ended unexpectedly - server may have crashed"},
        {"server error event", [](auto& f) { f.send(sse("error", R"({"error":"quota"})")); },
         "agent error: goal creation failed: quota"},
        {"broken off", [](auto& f) { f.abort(); }, "agent error: goal creation failed: stream interrupted"},
        {"goal that does not read", [](auto& f) { f.send(sse("done", R"({"goal":{"id":"g"}})")); },
         "agent error: parse goal: missing field `title`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        auto feed = s.server.stream("POST", "/goals/stream");
        std::string error;
        std::jthread runner([&] { error = error_of([&] { s.agent->plan("T", "D"); }); });
        // The script starts only once the request has arrived, so that it acts on a call that is
        // already under way.
        ASSERT_TRUE(s.server.wait_for_request(1));
        c.script(*feed);
        runner.join();
        EXPECT_EQ(error, c.error);
    }

    Session s;
    // When the server refuses outright there is no stream to read. The errors then follow the
    // ordinary status rules, without the "goal creation failed" prefix.
    s.server.on("POST", "/goals/stream", Answer::json(401, "{}"));
    EXPECT_EQ(error_of([&] { s.agent->plan("T", "D"); }), "unauthorized: session expired or invalid");
    s.server.on("POST", "/goals/stream", Answer::text(503, "later"));
    EXPECT_EQ(error_of([&] { s.agent->plan("T", "D"); }), "agent error: 503 Service Unavailable: later");
}

TEST(CliAgentPlan, GoneProgressReaderOrStopDoNotHang) {
    Session s;
    auto feed = s.server.stream("POST", "/goals/stream");
    // plan runs on this thread below, so the whole stream, including "done", has to be queued
    // before the call.
    feed->send(sse("token", R"({"content":"a"})") + sse("token", R"({"content":"b"})") +
               sse("done", fmt::format(R"({{"goal":{}}})", goal_json("g1"))));
    // The receiver is destroyed before plan starts. Both token sends must then give up instead of
    // waiting for room, and plan must still read on to the finished goal.
    auto [tx, rx] = vesk::platform::channel<std::string>(1);
    { auto drop = std::move(rx); }
    EXPECT_EQ(s.agent->plan("T", "D", std::move(tx)).id, "g1");

    Session quiet;
    // Nothing is ever sent on this stream, so the stop request is the only thing in the test that
    // can end the call.
    auto silent = quiet.server.stream("POST", "/goals/stream");
    std::stop_source stop;
    std::string error;
    std::jthread runner([&] { error = error_of([&] { quiet.agent->plan("T", "D", std::nullopt, stop.get_token()); }); });
    // Stopping only after the request has arrived means the cancellation must interrupt a wait on
    // the open stream, not merely be noticed before connecting.
    ASSERT_TRUE(quiet.server.wait_for_request(1));
    stop.request_stop();
    runner.join();
    EXPECT_EQ(error, "agent error: cancelled");
}

// --- Collections and permissions ----------------------------------------------------

TEST(CliAgentCollections, ListFollowsTheServersAnswer) {
    // The "active" list deliberately disagrees with the local one. The expected lists below show
    // that adding and removing edit the local list and do not copy this one.
    constexpr auto kOk = R"({"available":["a","b"],"active":["a"]})";
    Session s;
    auto set_list = [&](std::vector<std::string> l) {
        auto c = s.agent->config();
        c.collections = std::move(l);
        s.agent->set_config(c);
    };
    // "a/b" is listed twice on purpose: adding other names must leave both copies in place, and
    // removing it must drop both.
    set_list({"x", "a/b", "y", "a/b"});
    s.server.on("POST", "/collections", Answer::json(200, kOk));
    s.agent->add_collection("y");  // already there: asked anyway, no duplicate
    s.agent->add_collection("z");
    EXPECT_EQ(s.agent->config().collections, (std::vector<std::string>{"x", "a/b", "y", "a/b", "z"}));
    EXPECT_EQ(s.server.requests().size(), 2u);

    // The status is 200 but "active" is missing, so the answer does not parse and "w" must not be
    // added: the list stays at five.
    s.server.on("POST", "/collections", Answer::json(200, R"({"available":[]})"));
    EXPECT_TRUE(error_of([&] { s.agent->add_collection("w"); }).starts_with("agent error: JSON parse error: "));
    EXPECT_EQ(s.agent->config().collections.size(), 5u);

    EXPECT_EQ(error_of([&] { s.agent->remove_collection("x"); }), "not found");  // unscripted: 404
    s.server.on("DELETE", "/collections/a%2Fb", Answer::json(200, kOk));
    s.agent->remove_collection("a/b");
    EXPECT_EQ(s.agent->config().collections, (std::vector<std::string>{"x", "y", "z"}));

    s.server.on("GET", "/collections", Answer::json(200, kOk));
    // The names returned are the "available" ones, not the "active" ones, and listing leaves the
    // configured collections alone.
    EXPECT_EQ(s.agent->list_collections(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.agent->config().collections, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(CliAgentCollectionPermissions, ChangePushAndPutBack) {
    using Entry = std::optional<CollectionPermissions>;
    using Op = std::function<void(CliAgent&)>;
    struct Case {
        std::string name;
        Entry before;
        Op op;
        Entry after;       // once the push succeeded
        // The body carries all three levels, with null for an unset one. A collection without an
        // entry is therefore pushed as three nulls.
        const char* pushed;
    };
    // Granting overwrites every level, existing denials included, and leaves delete at confirm.
    // Set and clear touch one level and keep the rest. Clearing delete from {unset, unset,
    // confirm} leaves nothing set, so the entry itself goes away rather than staying behind empty.
    const Case cases[] = {
        {"grant over denials", CollectionPermissions{D, std::nullopt, D},
         [](CliAgent& a) { a.grant_collection("c/1"); }, CollectionPermissions{A, A, C},
         R"({"read":"allow","write":"allow","delete":"confirm"})"},
        {"grant without an entry", std::nullopt, [](CliAgent& a) { a.grant_collection("c/1"); },
         CollectionPermissions{A, A, C}, R"({"read":"allow","write":"allow","delete":"confirm"})"},
        {"set creates the entry", std::nullopt, [](CliAgent& a) { a.set_collection_permission("c/1", "write", D); },
         CollectionPermissions{std::nullopt, D, std::nullopt}, R"({"read":null,"write":"deny","delete":null})"},
        {"set keeps the others", CollectionPermissions{A, std::nullopt, C},
         [](CliAgent& a) { a.set_collection_permission("c/1", "delete", D); }, CollectionPermissions{A, std::nullopt, D},
         R"({"read":"allow","write":null,"delete":"deny"})"},
        {"clear one of two", CollectionPermissions{A, D, std::nullopt},
         [](CliAgent& a) { a.clear_collection_permission_op("c/1", "read"); },
         CollectionPermissions{std::nullopt, D, std::nullopt}, R"({"read":null,"write":"deny","delete":null})"},
        {"clear the last removes the entry", CollectionPermissions{std::nullopt, std::nullopt, C},
         [](CliAgent& a) { a.clear_collection_permission_op("c/1", "delete"); }, std::nullopt,
         R"({"read":null,"write":null,"delete":null})"},
        {"clear without an entry", std::nullopt, [](CliAgent& a) { a.clear_collection_permission_op("c/1", "read"); },
         std::nullopt, R"({"read":null,"write":null,"delete":null})"},
        {"remove", CollectionPermissions{A, A, A}, [](CliAgent& a) { a.remove_collection_permission("c/1"); },
         std::nullopt, R"({"read":null,"write":null,"delete":null})"},
        {"push as it stands", CollectionPermissions{C, std::nullopt, std::nullopt},
         [](CliAgent& a) { a.push_collection_permission("c/1"); }, CollectionPermissions{C, std::nullopt, std::nullopt},
         R"({"read":"confirm","write":null,"delete":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // A second collection with its own levels shows that neither the change nor the put-back
        // reaches beyond the named one.
        s.set_entry("other", CollectionPermissions{D, D, D});
        s.set_entry("c/1", c.before);
        s.server.on("PUT", "/permissions/collection/c%2F1", Answer::json(200, R"({"ok":true})"));
        c.op(*s.agent);
        EXPECT_EQ(s.entry("c/1"), c.after);
        auto reqs = s.server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(Json::parse(reqs[0].body), Json::parse(c.pushed));

        // A refused push puts the entry back as it was before the call.
        s.set_entry("c/1", c.before);
        s.server.on("PUT", "/permissions/collection/c%2F1", Answer::json(500, R"({"error":"nope"})"));
        EXPECT_EQ(error_of([&] { c.op(*s.agent); }), "agent error: 500 Internal Server Error: nope");
        // For "set creates the entry" this means no entry at all, not one with three unset levels.
        // For "remove" it means the three allow levels are back.
        EXPECT_EQ(s.entry("c/1"), c.before);
        EXPECT_EQ(s.entry("other"), (CollectionPermissions{D, D, D}));
    }
}

TEST(CliAgentCollectionPermissions, UnknownOperationSendsNothing) {
    Session s;
    // Operation names are matched exactly: a capital letter, an empty name or a trailing space is
    // refused. The check comes before any local change or push, so no entry appears for "c".
    for (std::string_view op : {"Write", "", "read "}) {
        EXPECT_EQ(error_of([&] { s.agent->set_collection_permission("c", op, A); }),
                  fmt::format("agent error: unknown operation: {}", op));
        EXPECT_EQ(error_of([&] { s.agent->clear_collection_permission_op("c", op); }),
                  fmt::format("agent error: unknown operation: {}", op));
    }
    EXPECT_TRUE(s.server.requests().empty());
    EXPECT_EQ(s.entry("c"), std::nullopt);
}

TEST(CliAgentPermissions, ToolRemovalAndResetChangeOnlyAfterSuccess) {
    const auto builtin = vesk::config::Permissions::make_default();
    // These two facts carry the test: file_write has a built-in level other than the allow set
    // below, and my/tool has none. Removal must therefore restore the first and erase the second.
    ASSERT_EQ(builtin.tools.at("file_write"), C);
    ASSERT_FALSE(builtin.tools.contains("my/tool"));

    Session s;
    auto perms = s.agent->config().permissions;
    perms.tools["file_write"] = A;
    perms.tools["my/tool"] = D;
    perms.collections["c"] = CollectionPermissions{D, D, D};
    perms.default_ = C;
    auto c = s.agent->config();
    c.permissions = perms;
    s.agent->set_config(c);

    s.server.on("DELETE", "/permissions/file_write", Answer::json(500, "{}"));
    EXPECT_NE(error_of([&] { s.agent->remove_tool_permission("file_write"); }), "");
    s.server.on("POST", "/permissions/reset", Answer::json(503, "{}"));
    EXPECT_NE(error_of([&] { s.agent->reset_permissions(); }), "");
    // The whole permission set is compared, so a partial change made ahead of either refused
    // request would be caught.
    EXPECT_EQ(s.agent->config().permissions, perms);

    s.server.on("DELETE", "/permissions/file_write", Answer::json(200, "{}"));
    s.server.on("DELETE", "/permissions/my%2Ftool", Answer::json(200, "{}"));
    s.agent->remove_tool_permission("file_write");
    s.agent->remove_tool_permission("my/tool");
    auto now = s.agent->config().permissions;
    EXPECT_EQ(now.tools.at("file_write"), C);        // its built-in level
    EXPECT_FALSE(now.tools.contains("my/tool"));     // the default level applies
    // Removing tool levels must leave the collection entry alone; only the reset further down
    // takes it away.
    EXPECT_EQ(now.collections.size(), 1u);

    s.server.on("POST", "/permissions/reset", Answer::json(200, "{}"));
    s.agent->reset_permissions();
    EXPECT_EQ(s.agent->config().permissions, builtin);
    EXPECT_EQ(s.server.requests().back().body, "{}");
}

// "Allow always" was given for one agent under one permission set: switching
// agents or changing the set ends it, whichever view made the change. A
// change the server refused changes nothing, and a grant the user just
// agreed to keeps it.
TEST(CliAgentPermissions, SessionApprovalsEndWithTheAgentOrThePermissionSet) {
    auto profile = vesk::AgentProfile::make_new("Scout", "m", "p");
    // The id has to match the /agents/ag1 routes scripted below. The lambdas capture the profile
    // by reference, so it is completed before they run.
    profile.id = "ag1";
    struct Case {
        const char* what;
        std::function<void(CliAgent&)> change;
        // Whether the approval given just before the change must still hold after it.
        bool kept;
    };
    const Case cases[] = {
        {"switching agents", [&](CliAgent& a) { a.activate_agent_profile(profile); }, false},
        {"editing an agent", [&](CliAgent& a) { a.edit_agent(profile); }, false},
        {"a tool's level", [](CliAgent& a) { a.set_session_tool_permission("file_write", C); }, false},
        {"the default level", [](CliAgent& a) { a.set_session_default_permission(C); }, false},
        {"a tool back to its default", [](CliAgent& a) { a.remove_tool_permission("file_write"); }, false},
        {"reset", [](CliAgent& a) { a.reset_permissions(); }, false},
        {"a collection's level", [](CliAgent& a) { a.set_collection_permission("docs", "write", C); }, false},
        {"a collection's level cleared", [](CliAgent& a) { a.clear_collection_permission_op("docs", "write"); }, false},
        {"a collection's levels removed", [](CliAgent& a) { a.remove_collection_permission("docs"); }, false},
        {"a refused change", [](CliAgent& a) { EXPECT_NE(error_of([&] { a.remove_tool_permission("shell_exec"); }), ""); },
         true},
        {"a granted collection", [](CliAgent& a) { a.grant_collection("docs"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        // Every session gets the same routes, whichever change it runs, so the rows differ only in
        // the operation.
        s.server.on("POST", "/agents/ag1/activate", Answer::json(200, R"({"chat_id":"chat-2"})"));
        s.server.on("GET", "/config", Answer::json(200, R"({"tovra_url":"","llm_provider":"openai","llm_model":"m",
            "collections":[],"max_tool_rounds":7,"max_context_messages":9,"active_transport":"WebSocket"})"));
        s.server.on("PUT", "/agents/ag1", Answer::json(200, fmt::format(R"({{"agent":{}}})", vesk::rec::write(profile).dump())));
        s.server.on("DELETE", "/permissions/file_write", Answer::json(200, "{}"));
        // shell_exec is the refused removal. Its row checks for the error itself, so the loop goes
        // on to verify that the approval survived.
        s.server.on("DELETE", "/permissions/shell_exec", Answer::json(500, "{}"));
        s.server.on("POST", "/permissions/reset", Answer::json(200, "{}"));
        // Setting, clearing, removing and granting all succeed through this one route, so the
        // differing outcomes depend on the operation and not on the server's answer.
        s.server.on("PUT", "/permissions/collection/docs", Answer::json(200, R"({"ok":true})"));
        // The approval must exist before the change runs; otherwise the rows that expect it to end
        // would pass without testing anything.
        s.agent->allow_always("file_write");
        c.change(*s.agent);
        EXPECT_EQ(s.agent->is_always_allowed("file_write"), c.kept);
    }
}
