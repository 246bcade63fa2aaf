/*
 * Runs the permission, configuration and collection editors, and the slash commands that make the
 * same kinds of change, against a scripted HTTP server. A test prepares the session's config,
 * sends a change through an apply function or a typed command, then checks some of three results:
 * the requests the server got, the events sent to the view, and the config the agent now holds.
 * Tests of saved settings also load a second config from the client home and compare it. Answers
 * are registered before the call that needs them, and a later answer for the same method and path
 * takes over from the earlier one.
 */
#include "cli/tui/editors.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

#include "cli_agent.hpp"
#include "command_run.hpp"
#include "config/local.hpp"
#include "support/temp_dir.hpp"

namespace vesk::cli::tui::commands {
namespace {

using config::PermissionLevel;
using namespace std::chrono_literals;

// The round limit here differs from the session's own: ConfigRowsShowTheSession expects max-rounds
// 25 where this body says 30, so the row cannot have come from the server.
constexpr std::string_view CONFIG_ANSWER =
    R"({"tovra_url":"","llm_provider":"openai","llm_model":"gpt-4o","collections":[],"max_tool_rounds":30,)"
    R"("max_context_messages":50})";

// A command run whose server takes every configuration change.
struct EditorRun : test_support::CommandRun {
    EditorRun() {
        server.on("GET", "/config", test::Answer::json(200, std::string(CONFIG_ANSWER)));
        // The answer does not depend on the body, so "shell_exec yes" in Commands succeeds too. A
        // test that needs a refusal registers its own answer over this one.
        server.on("PATCH", "/config", test::Answer::json(200, R"({"ok":true})"));
    }
    // Only the events of this call are kept.
    template <class F>
    void go(F&& fn) {
        events.clear();
        // The tests read events, requests and config right after this returns, so the work must be
        // finished by then. The test lambdas take the sender by value and move that copy on, which
        // leaves this one intact.
        collect([&](UiSender& tx) { fn(tx); });
    }
    void command(std::string_view line) {
        events.clear();
        run(line);
    }
    // Bodies in the order the server got them, over the whole run: go() and command() clear the
    // events but not the request log, so a test with two changes expects both bodies here.
    std::vector<std::string> patches() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.method == "PATCH") out.push_back(r.body);
        return out;
    }
};

TEST(Editors, PermissionRowsComeFromTheSession) {
    EditorRun r;
    r.agent->update_config([](config::Config& c) {
        c.permissions.tools = {{"zeta_tool", PermissionLevel::Deny}, {"shell_exec", PermissionLevel::Allow}};
        c.permissions.default_ = PermissionLevel::Confirm;
    });
    auto e = build_perms_editor(*r.agent);
    // In a tool row the second value is the level that would hold without the override and the
    // third is the override itself. The tools were given with zeta_tool first, yet the rows are in
    // name order. The last row is an action, so it has neither a level nor a key.
    const std::vector<PermRow> want = {
        {"Default (tools with no override)", "confirm", "confirm", "default", false},
        {"tool  shell_exec", "deny", "allow", "shell_exec", true},  // built-in level inherited
        {"tool  zeta_tool", "confirm", "deny", "zeta_tool", true},  // no built-in: the default
        {"reset all to defaults", "", std::nullopt, std::nullopt, false},
    };
    EXPECT_EQ(e.rows, want);
}

TEST(Editors, ALevelSetInTheEditorStaysInTheSession) {
    EditorRun r;
    r.go([&](UiSender tx) { apply_perm({PermChange::Kind::Set, "shell_exec", "confirm"}, r.agent, std::move(tx)); });
    r.go([&](UiSender tx) { apply_perm({PermChange::Kind::Set, "default", "deny"}, r.agent, std::move(tx)); });
    // Target and level travel as one string under the key perm. "default" is sent like a tool
    // name, but in the session it changes default_ and not the tools map.
    EXPECT_EQ(r.patches(), (std::vector<std::string>{R"({"key":"perm","value":"shell_exec confirm"})",
                                                     R"({"key":"perm","value":"default deny"})"}));
    auto p = r.agent->config().permissions;
    EXPECT_EQ(p.tools.at("shell_exec"), PermissionLevel::Confirm);
    EXPECT_EQ(p.default_, PermissionLevel::Deny);
    EXPECT_TRUE(r.events.empty()) << "a level that took needs no message and no rebuild";

    // A refused level: the message, then the editor as the session holds it.
    r.server.on("PATCH", "/config", test::Answer::json(400, R"({"error":"nope"})"));
    r.go([&](UiSender tx) { apply_perm({PermChange::Kind::Set, "shell_exec", "deny"}, r.agent, std::move(tx)); });
    // The ASSERTs here stop the test before an empty list is indexed or a null event is
    // dereferenced.
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_TRUE(r.lines()[0].starts_with("Error: ")) << r.lines()[0];
    auto* rebuilt = r.last<UiEvent::OpenPerms>();
    ASSERT_TRUE(rebuilt);
    // Row 0 is the default level, deny since the second change above, so the rebuilt rows carry
    // what the session had already accepted.
    EXPECT_EQ(rebuilt->editor.rows[0].level, "deny");
}

TEST(Editors, ClearAndResetComeBackRebuilt) {
    EditorRun r;
    r.server.on("DELETE", "/permissions/zeta_tool", test::Answer::json(200, "{}"));
    r.agent->update_config([](config::Config& c) { c.permissions.tools["zeta_tool"] = PermissionLevel::Deny; });
    r.go([&](UiSender tx) { apply_perm({PermChange::Kind::Clear, "zeta_tool", {}}, r.agent, std::move(tx)); });
    auto* rebuilt = r.last<UiEvent::OpenPerms>();
    ASSERT_TRUE(rebuilt);
    // A tool whose override is gone has no row at all, rather than one showing the default level.
    for (const auto& row : rebuilt->editor.rows) EXPECT_NE(row.key, "zeta_tool");

    // This test registers no answer for POST /permissions/reset, so the reset fails. The view
    // still gets a rebuilt editor after the message.
    r.go([&](UiSender tx) { apply_perm({PermChange::Kind::Reset, {}, {}}, r.agent, std::move(tx)); });
    ASSERT_EQ(r.lines().size(), 1u);
    EXPECT_TRUE(r.lines()[0].starts_with("Failed to reset permissions: ")) << r.lines()[0];
    EXPECT_TRUE(r.last<UiEvent::OpenPerms>());
}

TEST(Editors, AToggleIsSentAndShownOnceTheServerTookIt) {
    EditorRun r;
    // If the daemon were already on, the last check would hold without the toggle having done
    // anything.
    ASSERT_FALSE(r.agent->config().daemon_enabled);
    r.go([&](UiSender tx) { apply_config({ConfigAction::Kind::Toggle, "daemon", true, {}}, r.agent, std::move(tx)); });
    // The switch goes out as "on", while the rebuilt row shows the same state as "true".
    EXPECT_EQ(r.patches(), std::vector<std::string>{R"({"key":"daemon","value":"on"})"});
    EXPECT_EQ(r.lines(), std::vector<std::string>{"Set daemon = on."});
    auto* rebuilt = r.last<UiEvent::OpenConfig>();
    ASSERT_TRUE(rebuilt);
    // The index rests on the row order that ConfigRowsShowTheSession fixes: three tool switches at
    // 0 to 2, then daemon.
    EXPECT_EQ(rebuilt->editor.rows[3].key, "daemon");
    EXPECT_EQ(rebuilt->editor.rows[3].value, "true");
    EXPECT_TRUE(r.agent->config().daemon_enabled);
}

// What the next start reads from the client home under `profile`.
config::Config next_start(const std::string& profile = "default") {
    auto c = config::Config::make_new("", "");
    c.profile = profile;
    // When nothing loads, an empty LocalConfig is applied instead, so a setting that was not saved
    // shows up as a plain mismatch in the caller's check.
    c.apply_local_config(config::Config::load_local_config(profile).value_or(config::LocalConfig{}));
    return c;
}

TEST(Editors, ChangesOutliveARestart) {
    EditorRun r;
    r.server.on("DELETE", "/permissions/zeta_tool", test::Answer::json(200, "{}"));
    r.server.on("POST", "/permissions/reset", test::Answer::json(200, "{}"));
    // Read before any change, so the toggle below can ask for the opposite and the saved value
    // differs from the starting one whichever that is.
    const bool tools_on = r.agent->config().system_tools.enabled;
    auto perm = [&](PermChange change) { r.go([&](UiSender tx) { apply_perm(change, r.agent, std::move(tx)); }); };
    perm({PermChange::Kind::Set, "shell_exec", "allow"});
    perm({PermChange::Kind::Set, "default", "deny"});
    // Set here and cleared by the next call, so the check on zeta_tool below fails if a clear
    // reaches the session but not the saved settings.
    perm({PermChange::Kind::Set, "zeta_tool", "deny"});
    perm({PermChange::Kind::Clear, "zeta_tool", {}});
    r.go([&](UiSender tx) { apply_config({ConfigAction::Kind::Toggle, "daemon", true, {}}, r.agent, std::move(tx)); });
    r.go([&](UiSender tx) {
        apply_config({ConfigAction::Kind::Toggle, "system-tools", !tools_on, {}}, r.agent, std::move(tx));
    });
    r.command("/config set daemon-tick 42");
    r.command("/config set system-prompt Be brief.");

    // Loaded only after all the changes: a save that wrote its own setting and dropped those saved
    // before it would fail here.
    auto next = next_start();
    EXPECT_EQ(next.permissions.tools.at("shell_exec"), PermissionLevel::Allow);
    EXPECT_EQ(next.permissions.default_, PermissionLevel::Deny);
    EXPECT_FALSE(next.permissions.tools.contains("zeta_tool"));
    EXPECT_TRUE(next.daemon_enabled);
    EXPECT_EQ(next.system_tools.enabled, !tools_on);
    EXPECT_EQ(next.daemon_tick_secs, 42u);
    EXPECT_EQ(next.system_prompt, "Be brief.");

    r.agent->update_config([](config::Config& c) { c.permissions.tools["web_search"] = PermissionLevel::Deny; });
    perm({PermChange::Kind::Reset, {}, {}});
    // Loaded again because next was read before the reset. Comparing the whole Permissions also
    // covers the shell_exec and default levels saved earlier.
    EXPECT_EQ(next_start().permissions, config::Permissions::make_default());
}

TEST(Editors, ASettingIsSavedUnderTheActiveProfile) {
    EditorRun r;
    // Starts default at 5 so that a save landing there, instead of under work, would be seen as 30
    // in the second check. It also shows that saving one profile keeps the other's section.
    test::write_text(r.home.path() / "config.toml", "[default]\ndaemon_tick_secs = 5\n");
    r.agent->update_config([](config::Config& c) { c.profile = "work"; });
    r.command("/config set daemon-tick 30");
    EXPECT_EQ(next_start("work").daemon_tick_secs, 30u);
    EXPECT_EQ(next_start("default").daemon_tick_secs, 5u);

    // A file the user broke is left as it is, and the view says the change
    // will not outlive the session.
    test::write_text(r.home.path() / "config.toml", "[default\n");
    r.go([&](UiSender tx) { apply_config({ConfigAction::Kind::Toggle, "daemon", true, {}}, r.agent, std::move(tx)); });
    // The accepted change and the failed save are reported separately, in that order. The failure
    // does not undo the toggle in the session.
    ASSERT_EQ(r.lines().size(), 2u);
    EXPECT_EQ(r.lines()[0], "Set daemon = on.");
    EXPECT_TRUE(r.lines()[1].starts_with("Failed to save settings: ")) << r.lines()[1];
    EXPECT_EQ(test::read_text(r.home.path() / "config.toml"), "[default\n");
    EXPECT_TRUE(r.agent->config().daemon_enabled);
}

TEST(Editors, ConfigRowsShowTheSession) {
    EditorRun r;
    r.agent->update_config([](config::Config& c) {
        c.min_score = 0.7;
        c.search_fields = {"title", "body"};
        c.daemon_tick_secs = 15;
    });
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& row : build_config_editor(*r.agent).rows) got.emplace_back(row.key, row.value);
    // The first three rows take their expected values from the session, so the test does not
    // depend on how those switches start. The rest are spelled out: a list is joined by commas
    // without blanks, and a limit that is not set shows as empty text.
    const auto c = r.agent->config();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"system-tools", c.system_tools.enabled ? "true" : "false"},
        {"vendor-apis", c.system_tools.vendor_apis_enabled ? "true" : "false"},
        {"local-vendor-tools", c.system_tools.local_vendor_tools_enabled ? "true" : "false"},
        {"daemon", "false"},
        {"daemon-tick", "15"},
        {"max-rounds", "25"},
        {"max-context", "50"},
        {"max-snippets", ""},
        {"min-score", "0.7"},
        {"search-fields", "title,body"},
        {"system-prompt", ""},
    };
    EXPECT_EQ(got, want);
}

TEST(Editors, Commands) {
    // An empty patches list means the command was turned down without a PATCH.
    struct Case {
        std::string line;
        std::vector<std::string> messages;
        std::vector<std::string> patches;
    };
    // After set, two words name a tool or default with its level, three a collection, operation
    // and level; one or four give the usage text. A bad level for default or a collection is
    // refused at once, while a tool's level is sent as typed. max_tool_rounds is taken as another
    // spelling of max-rounds. The key goes out whole, but its message shows only the last four
    // characters, cdef.
    const Case cases[] = {
        {"/permissions set shell_exec", {"Usage: /permissions set <tool> <allow|confirm|deny> · set default <level> · "
                                         "set <collection> <read|write|delete> <level>"}, {}},
        {"/permissions set a b c d", {"Usage: /permissions set <tool> <allow|confirm|deny> · set default <level> · "
                                      "set <collection> <read|write|delete> <level>"}, {}},
        {"/permissions set default default", {"Invalid level 'default'. Use allow, confirm, or deny."}, {}},
        {"/permissions set default deny", {"Set perm = default deny."}, {R"({"key":"perm","value":"default deny"})"}},
        {"/permissions set shell_exec yes", {"Set perm = shell_exec yes."}, {R"({"key":"perm","value":"shell_exec yes"})"}},
        {"/permissions set docs read maybe", {"Invalid level 'maybe'. Use allow, confirm, or deny."}, {}},
        {"/config set max-rounds 40", {"Set max-rounds = 40."}, {R"({"key":"max-rounds","value":"40"})"}},
        {"/config set max_tool_rounds 12", {"Set max-rounds = 12."}, {R"({"key":"max-rounds","value":"12"})"}},
        {"/config set system-prompt", {"Set system-prompt = ."}, {R"({"key":"system-prompt","value":""})"}},
        {"/config set openai-api-key sk-0123456789abcdef", {"Set openai-api-key = ****cdef."},
         {R"({"key":"openai-api-key","value":"sk-0123456789abcdef"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new run for each case keeps the request log and the session of one command out of the
        // next.
        EditorRun r;
        r.command(c.line);
        EXPECT_EQ(r.lines(), c.messages);
        EXPECT_EQ(r.patches(), c.patches);
    }
}

TEST(Editors, CollectionView) {
    EditorRun r;
    r.server.on("GET", "/collections", test::Answer::json(200, R"({"available":["notes","docs"],"active":[]})"));
    r.server.on("PUT", "/permissions/collection/docs", test::Answer::json(200, "{}"));
    r.agent->update_config([](config::Config& c) {
        // The levels stand in the order read, write, delete, so only read is set.
        c.permissions.collections["docs"] = {PermissionLevel::Deny, std::nullopt, std::nullopt};
    });
    r.command("/collections");
    auto* open = r.last<UiEvent::OpenCollections>();
    ASSERT_TRUE(open);
    // The server names notes first, but the view lists by name. A collection without an entry
    // still gets a row, with no levels.
    EXPECT_EQ(open->view.items, (std::vector<CollItem>{{"docs", "deny", {}, {}}, {"notes", {}, {}, {}}}));

    // Clearing an operation of a collection without an entry sends nothing.
    r.go([&](UiSender tx) { apply_collection({CollChange::Kind::Clear, "notes", "read", {}}, r.agent, std::move(tx)); });
    r.go([&](UiSender tx) {
        apply_collection({CollChange::Kind::Set, "docs", "delete", "confirm"}, r.agent, std::move(tx));
    });
    EXPECT_TRUE(r.events.empty());
    std::vector<std::string> puts;
    for (const auto& q : r.server.requests())
        if (q.method == "PUT") puts.push_back(q.path + " " + q.body);
    // The body holds the whole entry and not just the changed operation: delete is the new
    // confirm, read the deny the session already had, and write is null because it is not set.
    EXPECT_EQ(puts, std::vector<std::string>{
                        R"(/permissions/collection/docs {"delete":"confirm","read":"deny","write":null})"});
    EXPECT_EQ(r.agent->config().permissions.collections.at("docs").delete_, PermissionLevel::Confirm);
}

TEST(Editors, TheLaneRunsChangesInOrder) {
    TaskLane lane;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> seen;
    // Each task copies i, since it may run after the loop has moved on; the lock, the condition
    // and the list are shared by reference.
    for (int i = 0; i < 50; ++i)
        lane.post([&, i] {
            std::lock_guard lock(m);
            seen.push_back(i);
            cv.notify_all();
        });
    std::unique_lock lock(m);
    // The count is tested under the lock before waiting, so a lane that is already done is not
    // missed. Ten seconds is a limit, not a delay.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() == 50; }));
    // Tasks run side by side could also reach 50 entries, so each position is compared with the
    // number posted there.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace vesk::cli::tui::commands
