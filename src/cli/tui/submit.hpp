// cli/tui/submit.hpp — what the full-screen view sends once a form or a
// wizard is filled in: the agent wizard (opened new or from a stored
// profile, then saved) and the forms by their kind. Each function runs in a background task of its own and reports through
// interface events only.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agents.hpp"
#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// What the agent wizard offers: the tool-calling providers, their models and
// the collections. None (after telling the user why) when no provider is
// configured.
struct AgentFormData {
    std::vector<std::string> providers;
    std::map<std::string, std::vector<std::string>> models;
    std::vector<std::string> collections;
};
std::optional<AgentFormData> agent_form_data(Agent& agent, UiSender& tx);

// Send the OpenAgentWizard event: empty for a new agent, or filled from the
// stored profile named exactly `name`.
void open_agent_wizard(Agent agent, UiSender tx);
void open_agent_edit(Agent agent, UiSender tx, std::string name);

// The profile a confirmed wizard saves. A new agent is a fresh profile; an
// edit changes the wizard's fields on the stored profile and keeps everything
// the wizard does not show, including stored collections it did not offer.
AgentProfile wizard_profile(const AgentWizard& wizard, std::optional<AgentProfile> stored);

// A message with every secret value of the form masked.
std::string hide_secrets(const FormWizard& form, std::string text);

}  // namespace vesk::cli::tui::commands
