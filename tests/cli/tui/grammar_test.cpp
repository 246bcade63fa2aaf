/*
 * Pins down how a typed line becomes a Command and which Commands ask a question before they run.
 * Small builders assemble the expected value, a table pairs it with an input line, and the result
 * of parse is compared with it row by row. A second test sends memory keys through
 * quote_memory_key and back through parse, so both must agree on quoting. The last passes what
 * parse returns straight to confirm_prompt, so its exact wording also depends on how the arguments
 * were split. The tests share no state.
 */
#include "cli/tui/grammar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vesk::cli::tui::commands {
namespace {

using K = CommandKind;

// Fields without a parameter here stay as Command::of leaves them; a case that needs flag, select,
// opt or unread sets it on the result.
Command cmd(K k, std::string text = {}, std::string rest = {}) {
    auto c = Command::of(k, std::move(text));
    c.rest = std::move(rest);
    return c;
}
// Takes an optional so that a row can state both outcomes: "/lessons a1" carries "a1", a bare
// "/expand" carries nullopt.
Command with_opt(K k, std::optional<std::string> o) {
    auto c = Command::of(k);
    c.opt = std::move(o);
    return c;
}
// The command the view reads, with words after it that it does not.
Command unread(Command c) {
    // The parameter is a copy, so this wraps the result of either builder, as in
    // unread(with_opt(...)).
    c.unread = true;
    return c;
}

TEST(Grammar, LinesParseToCommands) {
    // Only the first word after create is the label: "b c" is dropped without an unread mark,
    // --admin becomes the flag, and the words after --desc become rest.
    auto key_create = cmd(K::KeyCreate, "a", "the desc");
    key_create.flag = true;
    // A bare "/model" or "/provider" gives the same kind, so select alone tells the two pickers
    // apart; with an argument the value is set directly.
    auto model_pick = Command::of(K::Picker);
    model_pick.select = SelectKind::model();
    auto provider_pick = Command::of(K::Picker);
    provider_pick.select = SelectKind::provider();
    struct Case {
        std::string line;
        Command want;
    };
    // The outer blanks of a line go and the command word is lowercased, but arguments keep their
    // case: "/CHAT ABC-1" gives "ABC-1". NEW after /tasks is accepted although CREATE after /keys
    // is not. Inner spacing depends on the command: a chat name keeps "New  name", while a backup
    // description is rejoined as "before upgrade". "/chat delete" without an id reads "delete" as
    // the chat to switch to. --with-chats may stand on either side of the agent's name.
    const Case cases[] = {
        {"  ", cmd(K::Empty)},
        {"  hello  there ", cmd(K::Message, "hello  there")},
        {"  /QUIT now ", unread(cmd(K::Exit))},
        {"/Quit!", cmd(K::Unknown, "quit!")},
        {"/", cmd(K::Unknown, "")},
        {"/CHAT ABC-1", cmd(K::SwitchChat, "ABC-1")},
        {"/chat delete", cmd(K::SwitchChat, "delete")},
        {"/chat delete c1", cmd(K::ChatDelete, "c1")},
        {"/chat rename c1", cmd(K::ListChats)},
        {"/chat rename c1 New  name", cmd(K::ChatRename, "c1", "New  name")},
        {"/chat export c1", cmd(K::ChatExport, "c1")},
        {"/chats whatever", unread(cmd(K::ListChats))},
        {"/model", model_pick},
        {"/models gpt-x mini", cmd(K::SetModel, "gpt-x mini")},
        {"/provider", provider_pick},
        {"/provider openai", cmd(K::SetProvider, "openai")},
        {"/providers", cmd(K::Unknown, "providers")},
        {"/log\t20 error", cmd(K::ShowLog, "20 error")},
        {"/KEYS CREATE lbl", unread(cmd(K::ListKeys))},  // sub-command words are exact
        {"/keys create a b c --admin --desc the desc", key_create},
        {"/keys create --admin", cmd(K::ListKeys)},
        {"/tasks NEW", cmd(K::TaskNew)},
        {"/agents delete bob --with-chats", cmd(K::DeleteAgentWithChats, "bob")},
        {"/agents delete --with-chats bob carl", cmd(K::DeleteAgentWithChats, "bob")},
        {"/agents delete --with-chats", cmd(K::ListAgents)},
        {"/agent delete bob", cmd(K::DeleteAgent, "bob")},
        {"/agents new please", cmd(K::AgentNew)},
        {"/backups create scheduled now", cmd(K::BackupCreate, "scheduled")},
        {"/backups create --type scheduled", cmd(K::BackupCreate, "manual")},
        {"/backups create scheduled --admin --desc before  upgrade", cmd(K::BackupCreate, "scheduled", "before upgrade")},
        {"/memory set k", cmd(K::MemorySet, "k", "")},
        {"/memory set \"my key\"  new value ", cmd(K::MemorySet, "my key", "new value")},
        {"/memory set \"my key\"", cmd(K::MemorySet, "my key", "")},
        {"/memory set \"\" v", cmd(K::ListMemory)},  // an empty key is no key
        // Not a closed quoted word: the first word is the key, as ever.
        {"/memory set \"a\"b v", cmd(K::MemorySet, "\"a\"b", "v")},
        {"/memory set \"open v", cmd(K::MemorySet, "\"open", "v")},
        {"/memory del k", cmd(K::MemoryDelete, "k")},
        {"/goals reject g1", cmd(K::GoalReject, "g1", "")},
        {"/goals run", cmd(K::ListGoals)},
        {"/permissions reset now", unread(cmd(K::ShowPermissions))},
        {"/perms reset", cmd(K::PermissionsReset)},
        {"/merge", cmd(K::Unknown, "merge")},
        {"/run", cmd(K::Unknown, "run")},
        {"/run g1", cmd(K::GoalRun, "g1")},
        {"/deployments connect d1", unread(cmd(K::ListDeployments))},
        {"/deployment connect d1", cmd(K::DeploymentConnect, "d1")},
        {"/receivers list", cmd(K::ListReceivers)},
        {"/evals runs", cmd(K::EvalRuns, "")},
        {"/lessons dismiss e1 2", cmd(K::LessonDismiss, "e1 2")},
        {"/lessons a1", with_opt(K::ShowLessons, "a1")},
        {"/expand", with_opt(K::ExpandToolCalls, std::nullopt)},
        {"/branch", cmd(K::BranchChat, "")},
        {"/webhooks new x", cmd(K::WebhookNew)},
        {"/goal", cmd(K::Unknown, "goal")},
        // Words the view's grammar does not read: the line mode may know them.
        {"/sessions list agent-1", unread(with_opt(K::ShowSessions, "list agent-1"))},
        {"/sessions agent-1", with_opt(K::ShowSessions, "agent-1")},
        {"/task create nightly --trigger interval:60 --action chat:hi", unread(cmd(K::ListTasks))},
        {"/tasks list", cmd(K::ListTasks)},
        {"/agent tag add helper blue", unread(cmd(K::ListAgents))},
        {"/agent show helper", unread(cmd(K::ListAgents))},
        {"/agents list", cmd(K::ListAgents)},
        {"/new from c1", unread(cmd(K::NewChat))},
        {"/keys rotate k1", unread(cmd(K::ListKeys))},
        {"/memory customer list a1 c1", unread(cmd(K::ListMemory))},
        {"/memory set", cmd(K::ListMemory)},  // a known word without its argument: the list
        {"/goals reject", cmd(K::ListGoals)},
        {"/schedules list", cmd(K::ListSchedules)},
        {"/template use t1", unread(cmd(K::ListTemplates))},
    };
    for (const auto& c : cases) {
        // Names the input line in a failure, since the rows share one assertion and the loop goes
        // on after a mismatch.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.line), c.want);
    }
}

TEST(Grammar, AQuotedMemoryKeyReadsBackAsTheKey) {
    // The keys cover what could end a word early or confuse the quoting: a space, a tab, a quote
    // in front or inside, and a backslash in the middle or at the end.
    for (std::string_view key : {"plain", "my key", "tab\tkey", "\"quoted\" key", "back\\slash x", "\"lead", "in\"side",
                                 "end\\"}) {
        SCOPED_TRACE(key);
        // The trailing 42 shows where the key ended: were it cut short or run on, part of the key
        // would land in rest or the value would be lost.
        EXPECT_EQ(parse(fmt::format("/memory set {} 42", quote_memory_key(key))),
                  cmd(K::MemorySet, std::string(key), "42"));
    }
    EXPECT_EQ(quote_memory_key("in\"side"), "in\"side");  // only a leading quote needs them
    // Without quotes the key would stop at the blank, giving "my" with "key" at the front of the
    // value.
    EXPECT_EQ(quote_memory_key("my key"), "\"my key\"");
}

// A result that tests false means there is nothing to ask.
TEST(Grammar, DestructiveCommandsAskFirst) {
    EXPECT_EQ(confirm_prompt(parse("/agents delete bob")),
              "Delete agent bob? Chat sessions are preserved. This is permanent.");
    // What the id resolved to names the item.
    EXPECT_EQ(confirm_prompt(parse("/chat delete 2c"), "hello (2c2cde79-5af)"),
              "Delete chat hello (2c2cde79-5af)? This is permanent.");
    // A restore deletes no named item but replaces live data, so it asks too.
    EXPECT_EQ(confirm_prompt(parse("/backups restore b1")),
              "Restore backup b1? This OVERWRITES the deployment's current data.");
    // With no resolved name passed, the id as typed stands in the question.
    EXPECT_EQ(confirm_prompt(parse("/chat delete c1")), "Delete chat c1? This is permanent.");
    // Every delete asks, these two as well.
    EXPECT_EQ(confirm_prompt(parse("/nodeconfigs delete n1")), "Delete node config n1? This is permanent.");
    EXPECT_EQ(confirm_prompt(parse("/outbound delete o1")), "Delete outbound webhook o1?");
    // The question names the third argument as the key and the second as the customer; the first,
    // a-1, does not appear.
    EXPECT_EQ(confirm_prompt(parse("/customers memory-delete a-1 cu-1 tier")),
              "Delete customer memory 'tier' of customer cu-1?");
    EXPECT_FALSE(confirm_prompt(parse("/customers memory-delete a-1 cu-1")));  // the usage text, nothing deleted
    // Shares its first two arguments with the delete form, so the sub-command decides whether to
    // ask.
    EXPECT_FALSE(confirm_prompt(parse("/customers memory-list a-1 cu-1")));
    EXPECT_FALSE(confirm_prompt(parse("/chats")));
}

}  // namespace
}  // namespace vesk::cli::tui::commands
