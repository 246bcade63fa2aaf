// cli/agents.hpp — agent profiles in the line-mode shell: switching the
// active agent, the agent list with its detail view and action menu,
// deletion, tags, and the creation and editing wizards (cli/agent_wizard).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The domain record's header by path: a plain "agents.hpp" from this folder
// would name this file.
#include "../agents.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::agents {

// The server activates the agent and opens a chat for it; then the session
// takes over the server's configuration, and the agent's name and the new
// chat are committed together (session, config.toml and the chat-state file)
// only once every step has succeeded, so the next start, in either view,
// comes back with both. The session's allow-always approvals end once the
// server has switched. Returns the new chat's id; throws VeskError.
std::string switch_to(CliAgent& agent, const AgentProfile& profile);
// `switch_to` for the line mode: warns of a provider the server lacks and
// prints the outcome; never throws.
void switch_agent(CliAgent& agent, const AgentProfile& profile);

// --- The list ------------------------------------------------------------------

// Names from the server joined with ", ", each on one line and without
// control characters.
std::string joined_names(const std::vector<std::string>& names);

// "--tag <tag>" after /agent: no tag for an empty text, else the tag, or why
// the text is not that.
std::expected<std::optional<std::string>, std::string> parse_tag_flag(std::string_view text);
// The profiles that carry `tag` exactly (case counts), in their order.
std::vector<AgentProfile> filter_by_tag(std::vector<AgentProfile> profiles, std::string_view tag);
// One row of the list: name, provider/model, deployments, collections and the
// active marker.
std::string agent_row(const AgentProfile& profile, bool active);
// The detail block under the profile's labelled rule (without the rule).
std::string agent_detail_rows(const AgentProfile& profile);

// /agent, /agents, /agent --tag <tag>: the list, then the chosen profile's
// detail and action menu, or the creation wizard.
void cmd_agents(CliAgent& agent, const std::optional<std::string>& tag);
void cmd_agent_detail(CliAgent& agent, const AgentProfile& profile);
// The first profile named exactly `name`; none (and a red line saying why)
// when the list fails or no profile has that name.
std::optional<AgentProfile> find_agent_by_name(const CliAgent& agent, std::string_view name);

// Deletes a stored profile, with its chats or without; the number of chats
// deleted. When it was the active agent, the session and config.toml forget
// its name. Throws VeskError.
uint64_t delete_agent(CliAgent& agent, const AgentProfile& profile, bool with_chats);

// --- Tags ------------------------------------------------------------------------

// "<name> <tag>" (the tag is the last word) or "\"<name>\" <tag>"; else the
// usage message for /agent tag add.
std::expected<std::pair<std::string, std::string>, std::string> parse_tag_add_args(std::string_view text);
// Appends the tag unless present; false when it was.
bool add_tag(AgentProfile& profile, std::string_view tag);
// Removes every copy of the tag; false when there was none.
bool remove_tag(AgentProfile& profile, std::string_view tag);

void cmd_agent_tag_list(const CliAgent& agent, const std::optional<std::string>& name);
void cmd_agent_tag_add(const CliAgent& agent, std::string_view args);
void cmd_agent_tag_remove(const CliAgent& agent, std::string_view args);

// --- Wizards (cli/agent_wizard.cpp) ---------------------------------------------------

// Creates a profile from the answers, then offers to switch to it.
void cmd_agent_new(CliAgent& agent);
// Walks through the stored profile field by field and saves it; re-activates
// it when it is the active agent.
void cmd_agent_edit(CliAgent& agent, const AgentProfile& profile);

}  // namespace vesk::cli::agents
