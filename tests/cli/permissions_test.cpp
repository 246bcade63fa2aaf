/*
 * Checks how tool and collection permissions are shown, changed, built from grouped answers and
 * reset. A level can live in three places, the agent's session, the files under the home directory
 * and the server, and the tests compare these after a command. The view and the builder are called
 * directly with values; the set command runs against a loopback server with its output captured.
 * The editor and the reset need a terminal, so they run in a child on a pseudo-terminal and report
 * session state back as <<...>> markers.
 */
#include "cli/permissions.hpp"

#include <gtest/gtest.h>

#include "config/core.hpp"
#include "session_fixture.hpp"
#include "support/pty.hpp"

using namespace vesk;
using namespace vesk::cli::permissions;
using config::PermissionLevel;
using config::Permissions;
using test::Answer;

namespace {

bool has(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// PATCH /config answers with the line the server reports; GET /config after it.
void serve_perm_patch(test::SessionFixture& f) {
    // Later calls in this file add routes to the same server, so a test can call this first and
    // then register what else it needs.
    f.serve_config();
    // Echoes the value it was sent: "shell_exec ASK" comes back as "perm shell_exec ASK". The text
    // a test then sees on the terminal shows that the server's report is printed, not one made up
    // locally.
    f.server.on("PATCH", "/config", [](const test::RecordedRequest& r) {
        return Answer::json(200, Json{{"updated", "perm " + Json::parse(r.body)["value"].get<std::string>()}}.dump());
    });
}

}  // namespace

TEST(PermissionView, SectionsOnlyWhenThereIsSomethingToShow) {
    Permissions set;
    set.tools["web_search"] = PermissionLevel::Deny;
    auto plain = view_text(set, {}, 80);
    // Cuts out the part between the headings "Local" and "Remote". The remark about defaults must
    // stand there even though the set has an entry, since web_search is not a local tool.
    auto local = plain.substr(plain.find("Local"));
    EXPECT_TRUE(has(local.substr(0, local.find("Remote")), "(using defaults)"));
    // The name is padded to 24 columns before the colour ends, so escape bytes do not count
    // towards the width.
    EXPECT_TRUE(has(plain, "web_search              \x1b[0m \x1b[31mdeny\x1b[0m"));
    EXPECT_FALSE(has(plain, "Collection Overrides"));
    EXPECT_FALSE(has(plain, "Session approvals"));

    // Only write is set. The line feed right after its level in the expected text shows that the
    // unset read and delete are left out, not printed as defaults.
    set.collections["docs"].write = PermissionLevel::Confirm;
    auto full = view_text(set, {"zeta", "alpha"}, 80);
    EXPECT_TRUE(has(full, "docs                    \x1b[0m write=\x1b[33mconfirm\x1b[0m\n"));
    EXPECT_TRUE(has(full, "Session approvals:"));
    // The approvals are handed over as zeta, alpha and must still be listed alphabetically.
    EXPECT_LT(full.find("alpha"), full.find("zeta"));
}

// A tool's level, set or removed, is kept in the session and in the files
// the next start reads; a collection's levels go to the server only.
TEST(PermissionSet, EachFormSendsWhatItSaysAndKeepsToolLevels) {
    test::SessionFixture f;
    serve_perm_patch(f);
    f.server.on("PUT", "/permissions/collection/docs", Answer::json(200, "{}"));
    f.server.on("DELETE", "/permissions/web_search", Answer::json(200, "{}"));
    auto agent = f.make_agent();
    // request holds method, path and body separated by blanks; an empty one means that nothing may
    // be sent.
    struct Case { std::string_view args; std::string_view printed; std::string_view request; };
    // The rows share one agent, so their effects add up, and the checks after the loop rely on the
    // first two. "default" as a level removes a tool's override, but the default itself has
    // nothing to fall back on, so "default default" is refused. A collection row sends all three
    // levels, with null for those not named, and "clear" sends three nulls.
    const Case cases[] = {
        {"default deny", "Set perm default deny", R"(PATCH /config {"key":"perm","value":"default deny"})"},
        {"shell_exec ASK", "Set perm shell_exec ASK", R"(PATCH /config {"key":"perm","value":"shell_exec ASK"})"},
        {"default default", "Invalid level 'default'. Use: allow, confirm, deny", ""},
        {"docs read nope", "Invalid level 'nope'. Use: allow, confirm, deny", ""},
        {"docs write confirm", "Set docs.write = confirm",
         R"(PUT /permissions/collection/docs {"read":null,"write":"confirm","delete":null})"},
        {"docs clear", "Removed collection override for 'docs'",
         R"(PUT /permissions/collection/docs {"read":null,"write":null,"delete":null})"},
        {"web_search default", "Removed override for 'web_search' (now uses default)", "DELETE /permissions/web_search "},
        {"one", "Usage:\n  /permissions set <tool> <allow|confirm|deny>", ""},
        {"a b c d", "Usage:\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Remembers where this row's requests begin. Only the first one is compared, so a command
        // may read the configuration again afterwards.
        size_t before = f.server.requests().size();
        auto out = test::stdout_of([&] { cmd_permissions_set(*agent, c.args); });
        EXPECT_TRUE(has(out, c.printed)) << out;
        auto requests = f.server.requests();
        if (c.request.empty()) {
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_GT(requests.size(), before);
            const auto& r = requests[before];
            // The body is what follows the second blank. The DELETE row ends in that blank, which
            // leaves an empty body and skips the body comparison.
            auto body = c.request.substr(c.request.find(' ', c.request.find(' ') + 1) + 1);
            EXPECT_EQ(r.method + " " + r.path + " ", c.request.substr(0, c.request.size() - body.size()));
            if (!body.empty()) {
                // Both sides are parsed, so key order and spacing do not matter.
                EXPECT_EQ(Json::parse(r.body), Json::parse(body));
            }
        }
    }
    auto kept = agent->config().permissions;
    EXPECT_EQ(kept.default_, PermissionLevel::Deny);
    // "ASK" travels to the server as typed but is stored as Confirm, so it is an accepted spelling
    // of that level, in capitals too.
    EXPECT_EQ(kept.tools.at("shell_exec"), PermissionLevel::Confirm);
    // Reading the files again must give exactly the session's set, or a restart would change the
    // permissions.
    EXPECT_EQ(config::Config::load_permissions(), kept);
}

TEST(PermissionBuilder, GroupsGetTheirAnswersAndEverythingElseStays) {
    auto built_in = Permissions::make_default();
    auto shown = builder_preselection(built_in);
    // Five values: one for each of four tool groups and, last, the default level.
    EXPECT_EQ(shown, (std::array{PermissionLevel::Confirm, PermissionLevel::Confirm, PermissionLevel::Confirm,
                                 PermissionLevel::Deny, built_in.default_}));
    EXPECT_EQ(builder_preselection(Permissions{}),  // no entries: each group's own fallback
              (std::array{PermissionLevel::Confirm, PermissionLevel::Confirm, PermissionLevel::Confirm,
                          PermissionLevel::Deny, PermissionLevel::Allow}));

    Permissions agent_set;
    agent_set.tools["web_search"] = PermissionLevel::Deny;  // set elsewhere: must survive
    // This tool belongs to a group, so the answer below has to replace its level.
    agent_set.tools["file_write"] = PermissionLevel::Deny;
    agent_set.collections["docs"].read = PermissionLevel::Allow;
    // The answers go by position: the first reaches call_function, the second the file tools, the
    // third chat_memory_delete, the fourth shell_exec and the fifth the default.
    auto result = apply_builder_answers(agent_set, {PermissionLevel::Allow, PermissionLevel::Confirm,
                                                    PermissionLevel::Deny, PermissionLevel::Allow,
                                                    PermissionLevel::Confirm});
    EXPECT_EQ(result.tools.at("web_search"), PermissionLevel::Deny);
    EXPECT_EQ(result.tools.at("call_function"), PermissionLevel::Allow);
    EXPECT_EQ(result.tools.at("file_write"), PermissionLevel::Confirm);
    EXPECT_EQ(result.tools.at("file_delete"), PermissionLevel::Confirm);
    EXPECT_EQ(result.tools.at("chat_memory_delete"), PermissionLevel::Deny);
    EXPECT_EQ(result.tools.at("shell_exec"), PermissionLevel::Allow);
    // web_search plus 12 tools written by the groups. file_write is among those 12 and is
    // overwritten, not counted twice.
    EXPECT_EQ(result.tools.size(), 13u);
    EXPECT_EQ(result.default_, PermissionLevel::Confirm);
    EXPECT_EQ(result.collections, agent_set.collections);
}

// Walks through the editor by keys. Each key is sent only after the matching question is on the
// screen, since one typed too early could go to the wrong prompt.
TEST(PermissionEditor, TheFileGetsTheNewLevelAndItsRealPath) {
    test::SessionFixture f;
    serve_perm_patch(f);
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        cmd_permissions_edit(*agent, true);
        // The agent exists only in the child, so its session level can reach the test only as
        // printed text.
        std::printf("<<%s>>\n", std::string(config::to_string(agent->config().permissions.tools.at("shell_exec"))).c_str());
        std::fflush(stdout);
        return 0;
    }, 100, 40);
    ASSERT_TRUE(pty->wait_for("Local permissions:"));
    ASSERT_TRUE(pty->wait_for("Select tool"));
    // Home puts the selection on the first row, so the seven steps down count from a known place.
    // The count depends on the order of the tool list: a tool added above shell_exec changes it.
    pty->type("\x1b[H");
    for (int i = 0; i < 7; ++i) pty->type("\x1b[B");  // shell_exec
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("default (remove override)"));  // the level question is drawn
    pty->type("\x1b[A\r");  // from confirm up to allow
    ASSERT_TRUE(pty->wait_for("Set perm shell_exec allow"));
    auto path = (f.home / ".permissions" / "local.toml").string();
    ASSERT_TRUE(pty->wait_for("Saved to " + path));
    ASSERT_TRUE(pty->wait_for("<<allow>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // The printed message alone would not prove a write, so the file is read from the test
    // process.
    EXPECT_TRUE(has(test::read_text(path), "shell_exec = \"allow\""));
    // The edited tool is a local one, yet the remote file is written too.
    EXPECT_TRUE(std::filesystem::exists(f.home / ".permissions" / "remote.toml"));
}

TEST(PermissionReset, AsksFirstThenSavesTheBuiltInSet) {
    test::SessionFixture f;
    f.server.on("POST", "/permissions/reset", Answer::json(200, "{}"));
    std::filesystem::create_directories(f.home / ".permissions");
    // A saved level that differs from the built-in set. If the reset changed only the session,
    // this one would be loaded at the next start.
    const std::string local = "default = \"deny\"\n";
    test::write_text(f.home / ".permissions" / "local.toml", local);
    auto pty = test::Pty::spawn([&f] {
        auto agent = f.make_agent();
        auto cfg = agent->config();
        // The session also starts out different, so ending up equal to the built-in set takes a
        // real reset.
        cfg.permissions.tools["web_search"] = PermissionLevel::Deny;
        agent->set_config(cfg);
        // Called twice on purpose: the first question is declined, the second accepted.
        cmd_permissions_reset(*agent);
        cmd_permissions_reset(*agent);
        bool same = agent->config().permissions == Permissions::make_default();
        std::printf("<<%s>>\n", same ? "built-in" : "changed");
        std::fflush(stdout);
        return 0;
    }, 100, 30);
    ASSERT_TRUE(pty->wait_for("Reset all permissions to defaults and clear session approvals?"));
    // Enter alone takes the offered answer, which is no.
    pty->type("\r");
    ASSERT_TRUE(pty->wait_for("Cancelled."));
    ASSERT_TRUE(pty->wait_for("Reset all permissions to defaults and clear session approvals?"));
    pty->type("y\r");
    ASSERT_TRUE(pty->wait_for("Permissions reset to defaults:"));
    ASSERT_TRUE(pty->wait_for("Session approvals cleared"));
    ASSERT_TRUE(pty->wait_for("<<built-in>>"));
    EXPECT_EQ(pty->wait_exit(), 0);
    // A single request for two calls: the declined one sent nothing.
    EXPECT_EQ(f.request_lines(), (std::vector<std::string>{"POST /permissions/reset"}));
    EXPECT_EQ(config::Config::load_permissions(), Permissions::make_default()) << "an old level would come back";
}
