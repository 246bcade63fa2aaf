/*
 * Types commands that name an item by id, id prefix or name, and checks which id reaches the
 * server or which refusal is shown. Typed supplies a server with two items per list, and each
 * command looks its text up there before it acts. The same cases run through the full-screen view,
 * where events are collected in this process, and through the line-mode shell, which runs in a
 * child on a pseudo-terminal. Destructive commands stop at a question first, so tests can examine
 * the prompt before running the command it carries.
 */
#include "cli/tui/typed_ids.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "agents.hpp"
#include "cli/repl.hpp"
#include "cli/tui/command_run.hpp"
#include "cli/tui/form.hpp"
#include "cli/tui/submit.hpp"
#include "goal_templates.hpp"
#include "support/pty.hpp"

namespace vesk::cli::tui::commands {
namespace {

using K = CommandKind;

// The two ids share "2c2c" and part at the fifth character, so "2c2c" is ambiguous while "2c2cde"
// picks this one.
constexpr std::string_view HELLO = "2c2cde79-5af2-4e11-a000-0000000000aa";
constexpr std::string_view PLANS = "2c2c1111-0000-4000-a000-0000000000bb";

// Entries go through the same record writer as real profiles, so the list has the form the client
// reads. Both ids begin with "ag-", which makes that prefix ambiguous.
Json agents_list() {
    Json list = Json::array();
    for (auto [id, name] : {std::pair{"ag-7f3a91", "writer"}, std::pair{"ag-2c81e0", "reviewer"}}) {
        auto profile = AgentProfile::make_new(name, "m", "p");
        profile.id = id;
        list.push_back(Json(rec::write(profile)));
    }
    return Json{{"agents", list}};
}

// Ids share "tp-" and names share "my-", so a prefix can be ambiguous by name as well as by id.
Json templates_list() {
    Json list = Json::array();
    for (auto [id, name] : {std::pair{"tp-7f3a", "my-api"}, std::pair{"tp-2c81", "my-web"}}) {
        GoalTemplate t;
        t.id = id;
        t.name = name;
        t.title = name;
        t.source = TemplateSource::Custom;
        list.push_back(Json(rec::write(t)));
    }
    return Json{{"templates", list}};
}

// A session whose server lists two items of every kind; `unreadable` makes
// one list fail.
struct Typed : test_support::CommandRun {
    // The argument is read during construction and not kept, so a temporary string is enough. An
    // empty one equals no path, which leaves every list readable.
    explicit Typed(std::string_view unreadable = {}) {
        auto list = [&](std::string path, Json body) {
            server.on("GET", path, path == unreadable ? test::Answer::json(500, R"({"error":"lists are down"})")
                                                      : test::Answer::json(200, body.dump()));
        };
        list("/chats", Json{{"chats", {{{"chat_id", HELLO}, {"title", "hello there"}},
                                       {{"chat_id", PLANS}, {"title", "Plans"}}}}});
        list("/auth/deployments", Json{{"deployments", {{{"id", "dep-7f3a9c2e51b84d06"}, {"subdomain", "demo-db"}},
                                                        {{"id", "dep-2c81e0f4a6d9b713"}, {"subdomain", "analytics"}}}}});
        list("/agents", agents_list());
        list("/tasks", Json{{"tasks", {{{"id", "task-7f3a"}, {"name", "nightly"}},
                                       {{"id", "task-2c81"}, {"name", "weekly"}}}}});
        list("/goals", Json{{"goals", {{{"id", "goal-12"}, {"title", "Ship it"}},
                                       {{"id", "goal-34"}, {"title", "Write docs"}}}}});
        list("/goal-templates", templates_list());
        // Gives the session a current chat, the target that merge questions name as "into c1".
        agent->set_chat("c1");
    }

    // The line typed into the line mode's shell, "y" and Enter to its question.
    std::string type_line(const std::string& line, bool asks) {
        // The shell runs in the child, but its requests arrive at this object's server, so callers
        // can inspect them once this returns.
        auto pty = test::Pty::spawn([this, line] {
            cli::repl::Shell shell;
            shell.agent = agent;
            cli::repl::dispatch(shell, line, true);
            // The marker shows that dispatch() returned. It is flushed at once so that it reaches
            // the terminal before the child ends.
            std::printf("<<END>>\n");
            std::fflush(stdout);
            return 0;
        }, 120, 30);
        // If no question appears within three seconds, nothing is typed and the run goes on; the
        // caller's checks then decide whether that was right.
        if (asks && pty->wait_for("(y/N)", std::chrono::seconds(3))) pty->type("y\r");
        EXPECT_TRUE(pty->wait_for("<<END>>")) << pty->output();
        EXPECT_EQ(pty->wait_exit(), 0);
        return pty->output();
    }
    // The command run in the view, yes to its question; its lines.
    std::vector<std::string> type_view(Command command) {
        // Earlier events are dropped so that neither an old question nor old lines are mistaken
        // for this command's. When a question is raised, the command it carries is run as if the
        // user had agreed, and the returned lines cover both steps.
        events.clear();
        type(std::move(command));
        if (auto* asked = last<UiEvent::AskConfirm>()) run(asked->action.command);
        return lines();
    }
};

// What a command sends for an id: "METHOD /path", and, for a server tool,
// the parameter that carries the id.
struct Request {
    std::string head;
    std::string param;
};

// Describes one kind of item: how each mode names it and which request a resolved id should
// produce. asks concerns the line mode alone, since type_view() answers any question it finds.
struct KindCase {
    const char* kind;
    std::string list;  // the list's path
    std::string line;  // the line-mode form ("{}": what is typed); empty: the line mode has none
    std::function<Command(std::string)> view;
    std::function<Request(std::string_view id)> sends;
    bool asks = false;
};

// Whatever a list shows can be typed back: the whole id, its beginning, a
// name or title; an ambiguous or unknown one is refused in the same words in
// both views, and an unreadable list lets the text go out as typed.
TEST(TypedIds, BothViewsTakeAnIdItsBeginningOrANameAndTheSameRefusals) {
    // The returned function outlives this call, so it holds its own copy of the form. fmt::runtime
    // is needed because the format string is not a compile-time constant.
    auto parsed = [](std::string form) {
        return [form](std::string typed) { return parse(fmt::format(fmt::runtime(form), typed)); };
    };
    auto path = [](std::string form) {
        return [form](std::string_view id) { return Request{fmt::format(fmt::runtime(form), id), ""}; };
    };
    // Tool calls share one path, so the id can be checked only through the body's agent_id
    // parameter.
    auto tool = [](std::string_view id) { return Request{"POST /tovra/tools/execute", std::string(id)}; };
    // The two modes may use different commands for one kind: an agent is tested through its usage
    // in line mode and its lessons in the view. What matters is that both send the same id.
    const KindCase kinds[] = {
        {"chat", "/chats", "/chat {}", parsed("/chat {}"), path("GET /chats/{}")},
        {"deployment", "/auth/deployments", "", parsed("/deployment usage {}"), path("GET /auth/deployments/{}/usage")},
        {"agent", "/agents", "/agent usage {}", parsed("/lessons {}"), tool},
        {"task", "/tasks", "/task pause {}", [](std::string typed) { return Command::of(K::TaskPause, typed); },
         path("PUT /tasks/{}/pause")},
        {"goal", "/goals", "/goals approve {}", parsed("/goals approve {}"), path("PUT /goals/{}/approve")},
        {"template", "/goal-templates", "/template delete {}", parsed("/templates delete {}"),
         path("DELETE /goal-templates/{}"), true},
    };
    struct Case {
        const char* why;
        std::string typed;
        std::string want;  // the id sent, or the start of the refusal
        bool unreadable = false;
    };
    // An exact or unique match sends the whole id: "goal-3" becomes "goal-34" and "analytics"
    // becomes "dep-2c81e0f4a6d9b713". In the unread cases the wanted id is the typed text itself,
    // so "demo-db" goes out unresolved and "goal-1x" is sent though no goal has it.
    const std::map<std::string_view, std::vector<Case>> cases = {
        {"chat",
         {{"whole", std::string(HELLO), std::string(HELLO)},
          {"begun", "2c2cde", std::string(HELLO)},
          {"title", "Plans", std::string(PLANS)},
          {"ambiguous", "2c2c", "'2c2c' begins 2 chat ids: 2c2cde79 (hello there), 2c2c1111 (Plans); type more of it"},
          {"unknown", "zzz", "No chat id or name begins with 'zzz'."},
          {"unread", "2c2cde79", "2c2cde79", true}}},
        {"deployment",
         {{"whole", "dep-7f3a9c2e51b84d06", "dep-7f3a9c2e51b84d06"},
          {"as the detail shows it", "dep-7f3a9c2e51b8", "dep-7f3a9c2e51b84d06"},
          {"name", "analytics", "dep-2c81e0f4a6d9b713"},
          {"ambiguous", "dep-", "'dep-' begins 2 deployment ids"},
          {"unknown", "zzz", "No deployment id or name begins with 'zzz'."},
          {"unread", "demo-db", "demo-db", true}}},
        {"agent",
         {{"whole", "ag-7f3a91", "ag-7f3a91"},
          {"begun", "ag-2c", "ag-2c81e0"},
          {"name", "writer", "ag-7f3a91"},
          {"ambiguous", "ag-", "'ag-' begins 2 agent ids"},
          {"unknown", "zzz", "No agent id or name begins with 'zzz'."},
          {"unread", "writer", "writer", true}}},
        {"task",
         {{"whole", "task-7f3a", "task-7f3a"},
          {"begun", "task-2", "task-2c81"},
          {"name", "nightly", "task-7f3a"},
          {"ambiguous", "task-", "'task-' begins 2 task ids"},
          {"unknown", "zzz", "No task id or name begins with 'zzz'."},
          {"unread", "nightly", "nightly", true}}},
        {"goal",
         {{"whole", "goal-12", "goal-12"},
          {"begun", "goal-3", "goal-34"},
          {"a title with a blank, quoted", "\"Ship it\"", "goal-12"},
          {"ambiguous", "goal-", "'goal-' begins 2 goal ids"},
          {"unknown", "zzz", "No goal id or name begins with 'zzz'."},
          {"unread", "goal-1x", "goal-1x", true}}},
        {"template",
         {{"whole", "tp-7f3a", "tp-7f3a"},
          {"begun", "tp-2", "tp-2c81"},
          {"name", "my-web", "tp-2c81"},
          {"ambiguous names", "my-", "'my-' begins 2 template names: my-api (tp-7f3a), my-web (tp-2c81)"},
          {"unknown", "zzz", "No template id or name begins with 'zzz'."},
          {"unread", "my-api", "my-api", true}}},
    };
    // Searches all requests because the list lookup is recorded too. The body is parsed only after
    // the head matches and a parameter is wanted, since lookups need not carry JSON.
    auto sent = [](const Typed& t, const Request& want) {
        for (const auto& r : t.server.requests())
            if (r.method + " " + r.path == want.head &&
                (want.param.empty() || Json::parse(r.body)["params"]["agent_id"] == want.param))
                return true;
        return false;
    };
    // Requests beyond the lists: a refused id sends none.
    auto changed = [&](const Typed& t) {
        // Paths are compared whole, so "/chats" counts as a list while "/chats/" followed by an id
        // counts as a request beyond it.
        return std::ranges::count_if(t.server.requests(), [&](const auto& r) {
            return std::ranges::none_of(kinds, [&](const KindCase& k) { return r.path == k.list; });
        });
    };
    for (const auto& k : kinds) {
        for (const auto& c : cases.at(k.kind)) {
            SCOPED_TRACE(fmt::format("{}: {} ({})", k.kind, c.typed, c.why));
            // A refusal is recognised by how the expected text starts: a quote for an ambiguous
            // entry, "No " for an unknown one. An expected id must therefore not begin either way.
            const bool refused = c.want.starts_with('\'') || c.want.starts_with("No ");
            const auto want = k.sends(c.want);
            {
                // The inner scope ends this run before the line-mode run starts, so each mode has
                // its own server and request record.
                Typed view(c.unreadable ? k.list : "");
                auto shown = view.type_view(k.view(c.typed));
                if (refused) {
                    ASSERT_EQ(shown.size(), 1u);
                    EXPECT_TRUE(shown[0].starts_with(c.want)) << shown[0];
                    EXPECT_EQ(changed(view), 0) << "nothing is sent for a refused id";
                } else {
                    EXPECT_TRUE(sent(view, want)) << fmt::format("{}", fmt::join(view.sent(), "\n"));
                }
            }
            // Deployments have no line-mode form in the table and are checked in the view alone.
            if (k.line.empty()) continue;
            Typed line(c.unreadable ? k.list : "");
            // A refused id raises no question, so waiting for one would just cost the full three
            // seconds.
            auto printed = line.type_line(fmt::format(fmt::runtime(k.line), c.typed), k.asks && !refused);
            if (refused) {
                // The terminal output holds more than the refusal, so it is searched and not
                // compared whole as in the view.
                EXPECT_NE(printed.find(c.want), std::string::npos) << printed;
                EXPECT_EQ(changed(line), 0) << "nothing is sent for a refused id";
            } else {
                EXPECT_TRUE(sent(line, want)) << fmt::format("{}", fmt::join(line.sent(), "\n")) << printed;
            }
        }
    }
}

// The question names the item; the typed form of a destructive command
// checks even a whole UUID against the list, and quotes and a leading dash
// do not skip the lookup.
TEST(TypedIds, AQuestionNamesTheItemAndNothingUnknownIsAskedAbout) {
    struct Case {
        const char* why;
        Command command;
        std::string asked;  // the question; empty when refused
        std::string shown;  // the refusal
    };
    // Well formed but in no list, so it shows that a complete UUID is still looked up before
    // anything is asked.
    const std::string unknown_uuid = "9f9f9f9f-0000-4000-a000-000000000000";
    // Questions give the name, then at most the first 12 characters of the id:
    // "dep-7f3a9c2e51b84d06" is shown as "dep-7f3a9c2e", while the shorter "ag-7f3a91" appears
    // whole. An empty asked marks a case that must be refused.
    const Case cases[] = {
        {"a chat by its title", parse("/chat delete Plans"),
         fmt::format("Delete chat Plans ({})? This is permanent.", PLANS.substr(0, 12)), ""},
        {"a whole UUID not in the list", parse("/chat delete " + unknown_uuid), "",
         fmt::format("No chat id or name begins with '{}'.", unknown_uuid)},
        {"a merge source, quoted", parse("/merge '2c2cde' Summarized"),
         "Merge chat hello there (2c2cde79-5af) into c1 (Summarized)?", ""},
        {"a task by its name, from its menu", Command::of(K::TaskDelete, "nightly"),
         "Delete scheduled task nightly (task-7f3a)?", ""},
        {"a deployment by its name", parse("/deployment delete demo-db"),
         "Delete deployment demo-db (dep-7f3a9c2e)? This is permanent.", ""},
        {"an agent by its name", parse("/agents delete --with-chats writer"),
         "Delete agent writer (ag-7f3a91) AND all its chat sessions? This is permanent.", ""},
        {"an id with a dash is looked up", parse("/chat delete -5"), "", "No chat id or name begins with '-5'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Typed r;
        // The question is left unanswered here, so whatever is sent belongs to the lookup.
        r.type(c.command);
        auto* asked = r.last<UiEvent::AskConfirm>();
        if (c.asked.empty()) {
            EXPECT_FALSE(asked);
            EXPECT_EQ(r.lines(), std::vector<std::string>{c.shown});
        } else {
            // The failure text guards against an empty list of lines before reading the first.
            ASSERT_TRUE(asked) << (r.lines().empty() ? "" : r.lines()[0]);
            EXPECT_EQ(asked->action.prompt, c.asked);
        }
        // Before the user agrees, nothing but reads may go out, whether the command was refused or
        // is waiting.
        for (const auto& sent : r.sent()) EXPECT_TRUE(sent.starts_with("GET ")) << sent;
    }
    // The line mode asks the same way.
    Typed line;
    // The wording is close but not identical: line mode says "Delete task" where the view says
    // "Delete scheduled task".
    EXPECT_NE(line.type_line("/task delete nightly", true).find("Delete task nightly (task-7f3a)?"), std::string::npos);
    Typed merge;
    auto printed = merge.type_line("/merge " + unknown_uuid, false);
    EXPECT_NE(printed.find(fmt::format("No chat id or name begins with '{}'.", unknown_uuid)), std::string::npos);
    // An unknown merge source must end in the refusal, with no prompt printed.
    EXPECT_EQ(printed.find("(y/N)"), std::string::npos) << printed;
}

// Keys and backups of the connected deployment, and a merge whose question
// carries the whole id, so yes merges that chat.
TEST(TypedIds, KeysBackupsAndAMergeGoByTheWholeId) {
    struct Case {
        const char* why;
        std::string line;
        std::string asked;  // the question; empty when refused
        std::string shown;  // the refusal
    };
    // A full match wins over a prefix: "key-seed-1" also begins "key-seed-10" yet selects the
    // first key, while "key-seed" fits both and is refused. "bk-20250" begins a single backup, and
    // the question then shows its whole id.
    const Case cases[] = {
        {"a key's whole id, though it begins another", "/keys revoke key-seed-1",
         "Revoke API key ci (key-seed-1)? Every client using it 401s immediately.\nDeployment: demo-db", ""},
        {"the backup as its list shows it", "/backups restore bk-20250",
         "Restore backup bk-20250601-nightly? This OVERWRITES the deployment's current data.\nDeployment: demo-db", ""},
        {"an ambiguous key", "/keys revoke key-seed", "",
         "'key-seed' begins 2 key ids: key-seed-1 (ci), key-seed-10 (deploy); type more of it"},
        {"an unknown backup", "/backups delete nope", "", "No backup id begins with 'nope'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Typed r;
        // Keys and backups are read under the connected deployment's path, so the connection must
        // exist before the command is typed. Its name also ends up in the question.
        r.connect_to("dep-1", "demo-db");
        r.server.on("GET", "/auth/deployments/dep-1/keys", test::Answer::json(200, R"({"keys":[
            {"id":"key-seed-1","label":"ci"},{"id":"key-seed-10","label":"deploy"}]})"));
        r.server.on("GET", "/auth/deployments/dep-1/backups", test::Answer::json(200, R"({"backups":[
            {"backup_id":"bk-20250601-nightly","status":"completed"}]})"));
        r.type(c.line);
        auto* asked = r.last<UiEvent::AskConfirm>();
        if (c.asked.empty()) {
            EXPECT_FALSE(asked);
            EXPECT_EQ(r.lines(), std::vector<std::string>{c.shown});
        } else {
            ASSERT_TRUE(asked);
            EXPECT_EQ(asked->action.prompt, c.asked);
        }
    }
    Typed r;
    r.server.on("POST", "/chats/merge", test::Answer::json(200, R"({"message_count":2})"));
    r.type("/merge 2c2cde Summarized");
    auto* asked = r.last<UiEvent::AskConfirm>();
    ASSERT_TRUE(asked);
    // Copied before the events are cleared, because asked points into them.
    auto merge = asked->action.command;
    // Removes the question, so the lines checked next come from the confirmed merge alone.
    r.events.clear();
    r.run(merge);
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Merged chat into current (Summarized)."});
    // Kept in a local so that the iterator found below and end() belong to the same container.
    auto requests = r.server.requests();
    auto merged = std::ranges::find_if(requests, [](const auto& q) { return q.path == "/chats/merge"; });
    ASSERT_NE(merged, requests.end());
    // The user typed "2c2cde", but the confirmed command carries the full id and does not depend
    // on a second lookup of the prefix.
    EXPECT_EQ(Json::parse(merged->body)["source_chat_ids"], Json::array({HELLO}));
}

// The view's customer commands and a form's agent field take the agent as
// the lists show it, like every other command that names one.
TEST(TypedIds, CustomerCommandsAndFormsTakeTheAgentAsListed) {
    // Yields the agent id of the first tool call, or nothing when no tool call was made. Lookups
    // use another path and are skipped.
    auto agent_sent = [](const Typed& t) -> std::optional<std::string> {
        for (const auto& r : t.server.requests())
            if (r.path == "/tovra/tools/execute") return Json::parse(r.body)["params"]["agent_id"].get<std::string>();
        return std::nullopt;
    };
    struct Case {
        std::string line;
        std::optional<std::string> sent;  // none: refused, nothing sent
    };
    // The agent is found by the start of its name ("wri" gives writer) or of its id ("ag-7" gives
    // "ag-7f3a91"), with or without further arguments after it.
    const Case cases[] = {
        {"/customers wri", "ag-7f3a91"},
        {"/customers transcript reviewer cust-9", "ag-2c81e0"},
        {"/customers memory-delete ag-7 cust-9 k", "ag-7f3a91"},
        {"/customers zzz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Typed t;
        t.server.on("POST", "/tovra/tools/execute", test::Answer::json(200, R"({"success":true,"result":[]})"));
        auto shown = t.type_view(parse(c.line));
        // Comparing optionals covers both outcomes: a refused case passes when no tool call was
        // recorded at all.
        EXPECT_EQ(agent_sent(t), c.sent);
        if (!c.sent) {
            EXPECT_EQ(shown, std::vector<std::string>{"No agent id or name begins with 'zzz'."});
        }
    }

    // A unique name resolves to its id, while "ag-" begins both agents and must stop the form from
    // being sent.
    for (auto [typed, sent] : {std::pair{"writer", std::optional<std::string>("ag-7f3a91")},
                               std::pair{"ag-", std::optional<std::string>()}}) {
        SCOPED_TRACE(typed);
        Typed t;
        t.server.on("POST", "/tovra/tools/execute", test::Answer::json(200, R"({"success":true,"result":{}})"));
        auto form = trigger_form();
        // The agent is the fourth field. It holds the text as typed, and the lookup happens when
        // the form is submitted.
        for (std::string_view v : {"t", "docs", "insert", typed, "hi"}) {
            for (char ch : v) form.push_char(static_cast<unsigned char>(ch));
            form.next();
        }
        t.collect([&](UiSender& tx) { submit_form(form, t.agent, tx); });
        EXPECT_EQ(agent_sent(t), sent);
    }
}

}  // namespace
}  // namespace vesk::cli::tui::commands
