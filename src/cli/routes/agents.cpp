// cli/routes/agents.cpp — the agent list, the new-agent wizard and tags.
#include "cli/agents.hpp"
#include "cli/routes/routes.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::repl::routes {

namespace {

// Passes no tag; list_tagged reaches the same cmd_agents with the tag it has parsed.
Outcome list(Shell& s, std::string_view) {
    agents::cmd_agents(*s.agent, std::nullopt);
    return Outcome::Done;
}

// The prefix form ends in "--"; the flag text starts there.
Outcome list_tagged(Shell& s, std::string_view after_dashes) {
    // The matched form has already taken the dashes, so they are put back for the parser: "/agent
    // --tag vip" arrives as "tag vip" and is parsed as "--tag vip".
    auto flag = agents::parse_tag_flag(std::string("--") + std::string(after_dashes));
    if (!flag)
        render::print(std::string("Usage: /agent [--tag <tag>]  (") + flag.error() + ")\n", true);
    else
        agents::cmd_agents(*s.agent, *flag);
    return Outcome::Done;
}

Outcome create(Shell& s, std::string_view) {
    agents::cmd_agent_new(*s.agent);
    return Outcome::Done;
}

Outcome tag_add(Shell& s, std::string_view arg) {
    agents::cmd_agent_tag_add(*s.agent, arg);
    return Outcome::Done;
}

Outcome tag_remove(Shell& s, std::string_view arg) {
    agents::cmd_agent_tag_remove(*s.agent, arg);
    return Outcome::Done;
}

Outcome tag_list(Shell& s, std::string_view name) {
    // An empty name becomes nullopt, so the bare form and the form with a name can share this
    // handler. A name is copied into an owned string because the argument is only a view.
    agents::cmd_agent_tag_list(*s.agent, name.empty() ? std::nullopt : std::optional<std::string>(name));
    return Outcome::Done;
}

}  // namespace

Routes agents() {
    // The Arg rows give no usage text, so one typed without its words still runs its handler with
    // an empty argument. For "/agent tag list " that is the same as the bare form.
    return {
        {"/agent", Kind::Exact, list},
        {"/agents", Kind::Exact, list},
        {"/agent --", Kind::Prefix, list_tagged},
        {"/agents --", Kind::Prefix, list_tagged},
        {"/agent new", Kind::Exact, create},
        {"/agents new", Kind::Prefix, create},
        {"/agent tag add ", Kind::Arg, tag_add},
        {"/agents tag add ", Kind::Arg, tag_add},
        {"/agent tag remove ", Kind::Arg, tag_remove},
        {"/agents tag remove ", Kind::Arg, tag_remove},
        {"/agent tag list", Kind::Exact, tag_list},
        {"/agents tag list", Kind::Exact, tag_list},
        {"/agent tag list ", Kind::Arg, tag_list},
        {"/agents tag list ", Kind::Arg, tag_list},
    };
}

}  // namespace vesk::cli::repl::routes
