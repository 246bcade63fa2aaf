// cli/tui/agent_wizard.hpp — the seven-step pop-up that creates or edits an
// agent profile: name, provider, model, description, system prompt,
// collection access, confirmation. Steps only move forward.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::cli::tui {

enum class AgentWizardStep : uint8_t {
    NameStep,
    ProviderStep,
    ModelStep,
    DescriptionStep,
    SystemPromptStep,
    CollectionsStep,
    ConfirmStep,
};

struct AgentWizard {
    std::string name;
    std::string description;
    std::string system_prompt;
    std::string provider;
    std::string model;
    std::vector<std::string> providers;
    std::vector<std::string> collections;
    std::vector<bool> selected;  // one flag per collection
    std::optional<std::string> agent_id;  // set when editing
    std::map<std::string, std::vector<std::string>> models;
    size_t cursor = 0;
    AgentWizardStep step = AgentWizardStep::NameStep;

    static AgentWizard make_new(std::vector<std::string> providers,
                                std::map<std::string, std::vector<std::string>> models,
                                std::vector<std::string> collections);
    static AgentWizard editing(std::vector<std::string> providers,
                               std::map<std::string, std::vector<std::string>> models,
                               std::vector<std::string> collections, std::string agent_id, std::string name,
                               std::string provider, std::string model, std::string description,
                               std::string system_prompt, const std::vector<std::string>& current_collections);

    // The rows of the current list step ("[x] name" per collection).
    std::vector<std::string> options() const;
    std::vector<std::string> provider_models() const;
    void down();
    void up();
    void select();       // provider or model step: take the highlighted row and move on
    void submit_text();  // name, description or system prompt step: move on
    void toggle();       // collections step: flip the highlighted collection
    // The text field of the current text step; none in the other steps.
    std::string* text_field();
    std::vector<std::string> chosen_collections() const;
};

}  // namespace vesk::cli::tui
