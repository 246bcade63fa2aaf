// The shell's slash-command table: a known command typed without the words
// it needs says how it is used instead of calling itself unknown.
#include "cli/routes/routes.hpp"

#include <gtest/gtest.h>

#include "agent_ops_fixture.hpp"
#include "text.hpp"

namespace vesk::cli::repl {
namespace {

using test::ShellFixture;

TEST(BareCommands, NamedOnesPrintTheirUsage) {
    struct Case {
        std::string_view line;
        std::string_view usage;
    };
    const Case cases[] = {
        {"/attach", "Usage: /attach <path>"},
        {"/collection add", "Usage: /collection add <name>"},
        {"/collection remove", "Usage: /collection remove <name>"},
        {"/agent show", "Usage: /agent show <agent-id>"},
        {"/schedule create", "Usage: /schedule create <name>"},
        {"/webhook test", "Usage: /webhook test <id>"},
        {"/set", "Usage: /set <key> <value>"},
        {"/task delete", "Usage: /task delete <id>"},  // never asks about deleting nothing
        {"/goals approve", "Usage: /goals approve <goal_id>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ShellFixture f;
        auto printed = f.type(c.line);
        EXPECT_NE(printed.find(c.usage), std::string::npos) << printed;
        EXPECT_TRUE(f.server.requests().empty());
    }
}

// Every form that takes words, typed bare where no other row takes it, gets
// a usage line and sends nothing: a new row whose command would act on an
// empty id needs its usage in the table.
TEST(BareCommands, EveryArgumentFormSaysItsUsageAndSendsNothing) {
    Routes all{{"/set ", Kind::Arg, {}}};  // the shell's own
    for (auto family : {routes::settings_ungated, routes::deployments_ungated, routes::chats_ungated, routes::settings,
                        routes::chats, routes::goals, routes::templates, routes::tasks, routes::memory,
                        routes::permissions, routes::collections, routes::agents, routes::agent_ops, routes::data_ops})
        for (auto& r : family()) all.push_back(std::move(r));
    auto taken_elsewhere = [&](std::string_view bare) {
        for (const auto& r : all)
            if ((r.kind == Kind::Exact && r.form == bare) || (r.kind == Kind::Prefix && bare.starts_with(r.form)))
                return true;
        return false;
    };
    size_t checked = 0;
    for (const auto& r : all) {
        if (r.kind != Kind::Arg) continue;
        auto bare = text::trim(r.form);
        if (taken_elsewhere(bare)) continue;
        SCOPED_TRACE(bare);
        ShellFixture f;
        auto printed = f.type(bare);
        EXPECT_NE(printed.find("Usage"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Unknown command"), std::string::npos) << printed;
        EXPECT_TRUE(f.server.requests().empty());
        ++checked;
    }
    EXPECT_GT(checked, 30u);  // the table was read
}

}  // namespace
}  // namespace vesk::cli::repl
