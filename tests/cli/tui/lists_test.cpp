/*
 * Runs the list commands of the terminal UI, such as /deployments and /memory, against a local
 * HTTP server with prepared answers and checks the events they emit. A JSON reply becomes labelled
 * rows in an OpenSelection event; a chosen row then leads to an action menu, a question, a
 * prefilled input line or a request. ListRun holds the server, the agent and the recorded events.
 * Answers must be registered before the line that needs them runs, and events pile up, so tests
 * that go on with the same ListRun clear them between steps. Two tests also apply events to an
 * App, to check the drawn text and the effect of keys.
 */
#include "cli/tui/lists.hpp"

#include <gtest/gtest.h>

#include "goal_templates.hpp"

#include "cli/tui/event.hpp"
#include "cli/tui/ui.hpp"
#include "cli/tui/command_run.hpp"
#include "cli/tui/drawn.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {
namespace {

using namespace std::chrono_literals;
namespace tk = platform::tui;
using MK = ManageKind;

// Adds a view of the requests that may alter something, so a test can show that an action was
// asked about but not carried out.
struct ListRun : test_support::CommandRun {
    // The requests that change something: naming the item in a question only reads.
    std::vector<std::string> changes() const {
        auto out = sent();
        // Goes by the method alone, so a POST that merely lists, as /schedules sends, would count
        // as a change too.
        std::erase_if(out, [](const std::string& r) { return r.starts_with("GET "); });
        return out;
    }
};

std::string drawn(const App& app, uint16_t w, uint16_t h) { return tui::test_support::draw_app(app, w, h).text; }

// The fields the agent rows are made from. `id` is optional because an agent without one is shown
// as built-in, and one with an id as custom.
struct Profile {
    std::optional<std::string> id;
    std::string name, provider, model;
};
// Writes the profiles through the AgentProfile record, so the reply also has the fields not set
// here. An object put together by hand can lack a required one, and the list would then leave that
// agent out.
std::string agents_reply(const std::vector<Profile>& profiles) {
    Json list = Json::array();
    for (const auto& p : profiles) {
        AgentProfile a;
        a.id = p.id;
        a.name = p.name;
        a.llm_provider = p.provider;
        a.llm_model = p.model;
        list.push_back(Json::parse(rec::write(a).dump()));
    }
    return Json{{"agents", list}}.dump();
}

void type(App& app, std::string_view s) {
    for (char c : s) event::handle_key(app, platform::term::char_key(static_cast<char32_t>(c)));
}

// --- rows ---------------------------------------------------------------------------

TEST(ManageRows, LabelsShowTitleIdStatusAndTheValue) {
    // `value` is what a choice acts on, and the label has to show it. Backup b-1 with id x
    // therefore reads "[b-1]  [x]", with the value in front. A long id counts as shown by its
    // first 8 bytes: 0123456789 appears as [01234567] with nothing added.
    struct Case {
        MK kind;
        std::string item;
        std::string value;
        std::string want;
    };
    // Only a boolean false shows as paused. A missing `enabled`, or one holding the text "no",
    // reads as enabled.
    const Case cases[] = {
        {MK::Backups, R"({"backup_id":"b-1","id":"x"})", "b-1", "[b-1]  [x]"},  // the value is not in the label
        {MK::Schedules, R"({"id":"abc","name":"nightly","enabled":false})", "abc", "nightly  [abc]  ○ paused"},
        {MK::Schedules, R"({"id":"abc","name":"nightly"})", "abc", "nightly  [abc]  ● enabled"},
        {MK::Goals, R"({"id":"0123456789","title":"Ship","status":"pending"})", "0123456789",
         "Ship  [01234567]  (pending)"},
        {MK::Keys, R"({"key":"k","n":1})", "k-9", R"([k-9]  {"key":"k","n":1})"},  // compact JSON, value in front
        {MK::Keys, R"({"id":"ééééé"})", "ééééé", "[éééé]"},  // 8 bytes, never half a character
        {MK::Webhooks, R"({"id":"w1","enabled":"no"})", "w1", "[w1]  ● enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(manage_label(c.kind, Json::parse(c.item), c.value), c.want);
    }
    // The limit is the most bytes to keep, not an exact length: é takes two bytes, so a cut at 5
    // steps back to the 4 bytes of "abcd". Half a character would make the label invalid UTF-8.
    EXPECT_EQ(prefix_bytes("abcdéfgh", 5), "abcd");  // byte 5 falls inside the é
}

TEST(ManageRows, ArraysAreFoundWhereverTheReplyPutsThem) {
    struct Case {
        std::string reply;
        size_t want;
    };
    // The array may be the reply itself, a member with one of the given names, or failing that
    // another member. A reply without one gives an empty result instead of an error, so a caller
    // sees an empty list.
    const Case cases[] = {
        {R"([{"id":"a"}])", 1},
        {R"({"items":[{"id":"a"},{"id":"b"}],"other":[1]})", 2},
        {R"({"zeta":[1,2,3],"alpha":"x","beta":[1]})", 1},  // the first array member by key order
        {R"({"count":2})", 0},
        {R"("text")", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(extract_array(Json::parse(c.reply), {"items", "receivers"}).size(), c.want);
    }
}

// --- opening, filtering and choosing -------------------------------------------------------

TEST(ManageLists, DeploymentsOpenFilterAndOfferTheirActions) {
    ListRun r;
    // The second record has a number as its id, and no row for it appears below. The two usable
    // records differ in name and status, so the filter can tell them apart.
    r.server.on("GET", "/auth/deployments",
                test::Answer::json(200, R"({"deployments":[{"id":"d-1","subdomain":"demo-db","status":"running"},)"
                                        R"({"id":7,"subdomain":"bad id"},)"
                                        R"({"id":"d-2","subdomain":"analytics","status":"failed"}]})"));
    r.run("/deployments");
    auto* open = r.last<UiEvent::OpenSelection>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->selection.kind, SelectKind::manage_list(MK::Deployments));

    App app("helper");
    app::apply(app, UiEvent::OpenSelection{open->selection});
    app.question->paused = false;  // read for a moment: the list takes keys
    // The frame around the list stays; the filter and the rows change.
    auto screen = [](std::string_view filter, std::string_view rows) {
        // The filter is padded to 23 columns, so the right border stays in place whatever is
        // typed.
        return fmt::format(" tovra-vesk · helper\n"
                           "       ┌ deployments · Enter to act ───┐\n"
                           "       │filter: {:<23}│\n"
                           "       │                               │\n"
                           "{}"
                           "┌ messa└ Enter select · Esc cancel ────┘───────┐\n"
                           "│                                              │\n"
                           "└──────────────────────────────────────────────┘\n"
                           " ↑↓ move · Enter select · Esc cancel\n",
                           filter, rows);
    };
    const std::string blank = "       │                               │\n";
    EXPECT_EQ(drawn(app, 48, 12), screen("",
                                         "       │▸ demo-db  running             │\n"
                                         "       │  analytics  failed            │\n" +
                                             blank + blank));
    // Capitals find the lower-case name, so the filter ignores case. One row is left and three
    // blank ones must follow it, which would reveal remains of a row that was filtered out.
    type(app, "ANA");
    EXPECT_EQ(drawn(app, 48, 12), screen("ANA", "       │▸ analytics  failed            │\n" + blank + blank + blank));
    // The cursor counts within the filtered rows: its first row is now analytics, so the choice
    // must be d-2 and not d-1, the first deployment of the reply.
    ASSERT_EQ(app.selection->selected()->value, "d-2");

    // Removes the list opened above; otherwise last() could return it and hide that no menu was
    // sent.
    r.events.clear();
    r.choose(app.selection->kind, "d-2");
    auto* menu = r.last<UiEvent::OpenSelection>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->selection.title, "deployment · choose action");
    // The menu's kind carries the deployment's id, because the next choice delivers just a word
    // such as "restart", which does not say what to restart.
    EXPECT_EQ(menu->selection.kind, SelectKind::action("d-2", MK::Deployments));
    std::vector<std::string> labels;
    for (const auto& i : menu->selection.items) labels.push_back(i.label + "=" + i.value);
    EXPECT_EQ(labels, (std::vector<std::string>{"Connect=connect", "Usage=usage", "Scale=scale",
                                                "Autoscaling=autoscale", "Upgrade module=upgrade",
                                                "Restart=restart", "Delete deployment=delete"}));
}

TEST(ManageLists, FailuresAndEmptyListsAreOneMessage) {
    struct Case {
        std::string line;
        std::string method, path, answer;
        std::string want;
    };
    // The commands differ in how strictly they read a reply. /schedules takes an object without a
    // list as empty, while /goals reports a parse error for a list under `items`, even though it
    // is empty.
    const Case cases[] = {
        {"/tasks", "GET", "/tasks", R"({"tasks":[]})", "No scheduled tasks."},
        {"/schedules", "POST", "/tovra/tools/execute", R"({"count":0})", "No schedules."},
        // A tool that answers with a success status but says it failed.
        {"/schedules", "POST", "/tovra/tools/execute", R"({"success":false,"error":"no agent"})",
         "agent error: no agent"},
        {"/goals", "GET", "/goals", R"({"items":[]})", "agent error: JSON parse error: error decoding response body"},
        {"/nodeconfigs", "GET", "/auth/node-configurations", R"({"error":"down"})", "agent error: 500 Internal Server Error: down"},
        {"/outbound", "GET", "/webhooks/config", R"({"webhooks":{}})", "No outbound webhooks."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " " + c.answer);
        ListRun r;
        // The status follows from the expected text: a case whose message contains 500 is served
        // with 500, the others with 200.
        r.server.on(c.method, c.path, test::Answer::json(c.want.find("500") != std::string::npos ? 500 : 200, c.answer));
        r.run(c.line);
        EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        // The message stands in for the list; an empty pop-up over it would leave nothing to
        // choose.
        EXPECT_FALSE(r.last<UiEvent::OpenSelection>());
    }
}

TEST(ManageLists, DeploymentListsNeedAConnectionAndEncodeItsId) {
    for (std::optional<std::string> id : {std::optional<std::string>{}, std::optional<std::string>{"local"},
                                          std::optional<std::string>{""}}) {
        for (auto line : {"/keys", "/backups", "/disks"}) {
            SCOPED_TRACE(line);
            ListRun r;
            if (id) r.connect_to(*id);
            r.run(line);
            EXPECT_EQ(r.lines(), (std::vector<std::string>{std::string(NOT_CONNECTED)}));
            // The connection is checked before the path is built, so these commands must not reach
            // the server at all.
            EXPECT_TRUE(r.server.requests().empty());
        }
    }
    ListRun r;
    // The slash in the id has to be sent as %2F. Sent as it is, dep/1 would become two path
    // segments and address something else.
    r.connect_to("dep/1");
    r.server.on("GET", "/auth/deployments/dep%2F1/managed-disks",
                test::Answer::json(200, R"({"disks":[{"disk_id":"disk-a","status":"attached"},{"size":1}]})"));
    r.run("/disks");
    auto* open = r.last<UiEvent::OpenSelection>();
    ASSERT_TRUE(open);
    // The second record has no disk_id, so it gives no row: there would be nothing to act on.
    EXPECT_EQ(open->selection.items, (std::vector<SelectItem>{{"[disk-a]  (attached)", "disk-a"}}));

    ListRun refused;
    refused.connect_to("d-1");
    // Nothing listens on this port, so the connection itself fails. That is a different case from
    // a server that answers with an error status.
    api::VeskClient client(fmt::format("http://127.0.0.1:{}", test::LoopbackServer::unused_port()));
    auto agent = std::make_shared<CliAgent>(client, refused.agent->config());
    refused.agent = agent;
    refused.run("/backups");
    ASSERT_EQ(refused.lines().size(), 1u);
    // Checks just the start of the message, since the rest describes the network failure and can
    // differ between systems.
    EXPECT_TRUE(refused.lines()[0].starts_with("agent error: list backups failed: ")) << refused.lines()[0];
}

TEST(ManageLists, KindRowsAndValues) {
    ListRun r;
    // The reply names zeta first, but the rows are expected in key order, alpha before zeta. The
    // number 42 is shown as plain text.
    r.server.on("GET", "/memory", test::Answer::json(200, R"({"memory":{"zeta":"last","alpha":42}})"));
    r.server.on("GET", "/chats", test::Answer::json(200, R"({"chats":[{"chat_id":"c1"},{"chat_id":"c2","title":"T",)"
                                                         R"("message_count":3}]})"));
    // Both rows carry the agent's name as their value, even where there is an id, so a choice
    // refers to an agent by name.
    r.server.on("GET", "/agents", test::Answer::json(200, agents_reply({{std::nullopt, "helper", "openai", "m"},
                                                                         {"a1", "ops", "anthropic", "c"}})));
    // Members of the wrong type do not break the list: the number among the events is skipped,
    // giving [x,y], and a `url` that is a number is shown as "?".
    r.server.on("GET", "/webhooks/config",
                test::Answer::json(200, R"({"webhooks":[{"id":"wh-1","url":"https://a","events":["x","y",3]},)"
                                        R"({"url":7}]})"));
    // The label shows the first 8 bytes of the id, cfg-0123, while the value keeps it whole for
    // later requests. The record without an id is left out, unlike the outbound webhook without
    // one, which keeps its row.
    r.server.on("GET", "/auth/node-configurations",
                test::Answer::json(200, R"({"configurations":[{"configuration_id":"cfg-0123456789"},{"name":"no id"}]})"));
    r.server.on("POST", "/tovra/tools/execute",
                test::Answer::json(200, R"({"templates":[{"name":"crm","category":"sales"},{"name":1}]})"));
    GoalTemplate weekly;
    weekly.id = "tp-1";
    weekly.name = "weekly-report";
    weekly.title = "Weekly report";
    weekly.source = TemplateSource::Custom;
    r.server.on("GET", "/goal-templates",
                test::Answer::json(200, Json{{"templates", {Json(rec::write(weekly))}}}.dump()));
    struct Case {
        std::string line;
        std::vector<SelectItem> want;
    };
    const Case cases[] = {
        {"/memory", {{"alpha  =  42", "alpha"}, {"zeta  =  last", "zeta"}}},
        // The short id beside each chat, the current one marked.
        {"/chats", {{"(untitled)  (0 msgs)", "c1", "c1"}, {"T  (3 msgs)", "c2", "c2", true}}},
        {"/agents", {{"helper  ·  openai/m  [built-in]", "helper"}, {"ops  ·  anthropic/c  [custom]", "ops"}}},
        // By id, never by position; a webhook without an id has nothing to act on.
        {"/outbound", {{"wh-1  https://a  [x,y]", "wh-1"}, {"?  []", ""}}},
        {"/nodeconfigs", {{"(unnamed)  [cfg-0123]", "cfg-0123456789"}}},
        {"/backends", {{"crm  [sales]", "crm"}}},
        // The name leads: it is what the template commands take.
        {"/templates", {{"weekly-report  —  Weekly report  [custom]", "weekly-report"}}},
    };
    // Has to come before /chats runs, because the row of the current chat is marked while the list
    // is built: c2 gets the flag and c1 does not.
    r.agent->set_chat("c2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        r.events.clear();
        r.run(c.line);
        auto* open = r.last<UiEvent::OpenSelection>();
        // If no list opened, the failure prints the command's first message, which usually tells
        // why.
        ASSERT_TRUE(open) << (r.lines().empty() ? "" : r.lines()[0]);
        EXPECT_EQ(open->selection.items, c.want);
    }
}

TEST(ManageLists, AnUnreadableAgentIsLeftOutWithOneLine) {
    ListRun r;
    auto list = Json::parse(agents_reply({{"a1", "ops", "anthropic", "c"}}));
    // This record lacks `llm_model`. A bad record costs only its own row: the message names it by
    // id and gives the missing field, and the list still opens with ops.
    list["agents"].push_back({{"id", "a-bad"}, {"name", "broken"}});
    r.server.on("GET", "/agents", test::Answer::json(200, list.dump()));
    r.run("/agents");
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "Agent a-bad left out: its record cannot be read (missing field `llm_model`)."}));
    auto* open = r.last<UiEvent::OpenSelection>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->selection.items, (std::vector<SelectItem>{{"ops  ·  anthropic/c  [custom]", "ops"}}));
}

// --- actions ---------------------------------------------------------------------------

TEST(ManageActions, SingleActionsMenusPrefillsAndRefusals) {
    ListRun r;
    r.connect_to("d-1", "demo-db");
    r.choose(SelectKind::manage_list(MK::Keys), "key-1");  // one action: asked at once, no menu
    auto* ask = r.last<UiEvent::AskConfirm>();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->action.prompt, "Revoke API key key-1? Every client using it 401s immediately.\nDeployment: demo-db");
    // The question carries the command to run on a yes. Nothing has been sent at this point; the
    // check of changes() at the end of the test covers this choice too.
    EXPECT_EQ(ask->action.command, Command::of(CommandKind::KeyRevoke, "key-1"));
    EXPECT_FALSE(ask->action.enter_is_yes);
    EXPECT_FALSE(r.last<UiEvent::OpenSelection>());

    r.events.clear();
    r.choose(SelectKind::manage_list(MK::Backends), "crm");
    ASSERT_TRUE(r.last<UiEvent::SetInput>());
    // Applying a template needs more arguments, so the command goes to the input line for the user
    // to finish. The blank at the end lets them type straight on.
    EXPECT_EQ(r.last<UiEvent::SetInput>()->text, "/backends apply crm ");

    r.events.clear();
    r.choose(SelectKind::manage_list(MK::Memory), "");
    ASSERT_TRUE(r.last<UiEvent::OpenSelection>());
    EXPECT_EQ(r.last<UiEvent::OpenSelection>()->selection.title, "memory entry · choose action");
    EXPECT_EQ(r.last<UiEvent::OpenSelection>()->selection.items,
              (std::vector<SelectItem>{{"Edit value", "edit"}, {"Delete entry", "delete"}}));

    struct Case {
        SelectKind kind;
        std::string word;
        std::string want;  // a system line, or the input line after "input: "
    };
    // Values are made fit for a command line: "my key" is quoted so that it stays one argument,
    // and the escape byte in the goal's id is removed so that it cannot act on the terminal.
    // Action words must match exactly and belong to the kind, so "Delete" is unknown for a
    // schedule and "enable" for a deployment.
    const Case cases[] = {
        {SelectKind::action("", MK::Memory), "delete", "That item is read-only (built-in)."},
        {SelectKind::action("", MK::Memory), "edit", "input: /memory set  "},
        {SelectKind::action("my key", MK::Memory), "edit", "input: /memory set \"my key\" "},
        {SelectKind::action("d-1", MK::Deployments), "scale", "input: /deployment scale d-1 "},
        {SelectKind::action("k\x1b[2J", MK::Goals), "reject", "input: /goals reject k[2J "},
        {SelectKind::action("d-1", MK::Deployments), "enable", "Unknown action 'enable'."},
        {SelectKind::action("s1", MK::Schedules), "Delete", "Unknown action 'Delete'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        r.events.clear();
        r.choose(c.kind, c.word);
        if (c.want.starts_with("input: ")) {
            ASSERT_TRUE(r.last<UiEvent::SetInput>());
            EXPECT_EQ(r.last<UiEvent::SetInput>()->text, c.want.substr(7));
        } else {
            EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        }
    }
    // Clearing the events does not clear the requests, so this covers all the choices above:
    // menus, prefills and refusals alike send nothing that changes data.
    EXPECT_TRUE(r.changes().empty());
}

TEST(ManageActions, EveryDeleteAsksAndEnterMeansNo) {
    // Deletes are reached in two ways. Kinds with several actions come through action() with a
    // word from their menu; Outbound and Disks have one action and ask as soon as a row of the
    // list is chosen.
    const std::pair<SelectKind, std::string> deletes[] = {
        {SelectKind::action("n-1", MK::NodeConfigs), "delete"},
        {SelectKind::manage_list(MK::Outbound), "wh-1"},
        {SelectKind::action("d-1", MK::Deployments), "delete"},
        {SelectKind::action("ops", MK::Agents), "delete-cascade"},
        {SelectKind::manage_list(MK::Disks), "disk-1"},
    };
    for (const auto& [kind, value] : deletes) {
        SCOPED_TRACE(value);
        // No answers are registered, so looking up the item's name for the question gets nothing
        // useful. The question must be asked all the same.
        ListRun r;
        r.choose(kind, value);
        auto* ask = r.last<UiEvent::AskConfirm>();
        ASSERT_TRUE(ask);
        App app;
        // Applying the question to an App tests what the user sees and what Enter really does, not
        // just a flag in the event.
        app::apply(app, UiEvent::AskConfirm{ask->action});
        EXPECT_NE(drawn(app, 70, 20).find("[y]es   [n]o / Enter / Esc"), std::string::npos);
        EXPECT_EQ(event::handle_key(app, platform::term::key(platform::term::KeyCode::Enter)),
                  event::Action::None);
        // The stored action is gone after the no, so a y typed later has nothing left to confirm.
        EXPECT_FALSE(app.pending_action);
        EXPECT_TRUE(r.changes().empty());
    }
    // The meaning of a bare Enter belongs to the question, not to the key: the question about
    // denied collections takes it as yes.
    App grant;
    app::apply(grant, UiEvent::DeniedCollections{{"docs"}});
    EXPECT_EQ(event::handle_key(grant, platform::term::key(platform::term::KeyCode::Enter)),
              event::Action::ConfirmYes);
}

TEST(ManageActions, PlainActionsSendTheirRequests) {
    struct Case {
        SelectKind kind;
        std::string word;
        std::string method, path;  // the request the action makes
        std::string body;          // its body, when it has one
        std::string reply;
        std::string want;  // the message, or "overlay: {title}"
    };
    // Enabling and disabling share one path for schedules, webhooks and triggers; the tool name
    // and `enabled` in the body tell them apart. The trigger's answer has status 200 but says it
    // failed, so it must be reported as a failure and not as paused. The blank in "d 1" has to
    // arrive as %20.
    const Case cases[] = {
        {SelectKind::action("d 1", MK::Deployments), "usage", "GET", "/auth/deployments/d%201/usage", "",
         R"({"cpu":1})", "overlay: deployment usage"},
        {SelectKind::action("s1", MK::Schedules), "disable", "POST", "/tovra/tools/execute",
         R"({"params":{"enabled":false,"id":"s1"},"tool":"update_schedule"})", "{}", "schedule s1 paused."},
        {SelectKind::action("w1", MK::Webhooks), "enable", "POST", "/tovra/tools/execute",
         R"({"params":{"enabled":true,"id":"w1"},"tool":"update_webhook"})", "{}", "webhook w1 resumed."},
        {SelectKind::action("t1", MK::Triggers), "disable", "POST", "/tovra/tools/execute",
         R"({"params":{"enabled":false,"id":"t1"},"tool":"update_trigger"})",
         R"({"success":false,"error":"locked"})", "Failed: agent error: locked"},
        {SelectKind::action("cfg-1", MK::NodeConfigs), "view", "GET", "/auth/node-configurations/cfg-1", "",
         R"({"id":"cfg-1"})", "overlay: node config: cfg-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " " + c.path);
        ListRun r;
        r.server.on(c.method, c.path, test::Answer::json(200, c.reply));
        r.choose(c.kind, c.word);
        // The limit of one second turns a request that is never sent into a failed test instead of
        // a hang.
        auto req = r.server.wait_for_request(1, 1s);
        ASSERT_TRUE(req);
        EXPECT_EQ(req->method + " " + req->path, c.method + " " + c.path);
        if (!c.body.empty()) {
            // Compared as parsed JSON, so the order of keys and the spacing do not matter.
            EXPECT_EQ(Json::parse(req->body), Json::parse(c.body));
        }
        if (c.want.starts_with("overlay: ")) {
            ASSERT_TRUE(r.last<UiEvent::OpenOverlay>());
            // Drops the 9 characters of "overlay: ". The title alone is checked, not the text
            // shown below it.
            EXPECT_EQ(r.last<UiEvent::OpenOverlay>()->title, c.want.substr(9));
        } else {
            EXPECT_EQ(r.lines(), (std::vector<std::string>{c.want}));
        }
    }
}

}  // namespace
}  // namespace vesk::cli::tui::commands
