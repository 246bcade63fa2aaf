/*
 * Holds the state of the agent pop-up and moves it from step to step. The list steps share one
 * cursor, which indexes the rows that options() builds; select() takes a row in the provider and
 * model steps, and toggle() flips one in the collections step. Text steps are edited through the
 * pointer from text_field() and left with submit_text(). The provider has to be chosen before the
 * model, because it decides which models are listed.
 */
#include "cli/tui/agent_wizard.hpp"

#include "text.hpp"

namespace vesk::cli::tui {

AgentWizard AgentWizard::make_new(std::vector<std::string> providers,
                                  std::map<std::string, std::vector<std::string>> models,
                                  std::vector<std::string> collections) {
    AgentWizard w;
    w.providers = std::move(providers);
    w.models = std::move(models);
    // Sized before `collections` is moved away on the next line; the two vectors must keep equal
    // length, as the other methods index both with one number.
    w.selected.assign(collections.size(), false);
    w.collections = std::move(collections);
    return w;
}

// Prefills the fields but still starts at the name step with the cursor at 0, so the stored
// provider and model are not highlighted. Current collections are matched by exact name, and one
// missing from `collections` is left out of the selection.
AgentWizard AgentWizard::editing(std::vector<std::string> providers,
                                 std::map<std::string, std::vector<std::string>> models,
                                 std::vector<std::string> collections, std::string agent_id, std::string name,
                                 std::string provider, std::string model, std::string description,
                                 std::string system_prompt, const std::vector<std::string>& current_collections) {
    auto w = make_new(std::move(providers), std::move(models), std::move(collections));
    w.agent_id = std::move(agent_id);
    w.name = std::move(name);
    w.provider = std::move(provider);
    w.model = std::move(model);
    w.description = std::move(description);
    w.system_prompt = std::move(system_prompt);
    for (size_t i = 0; i < w.collections.size(); ++i)
        for (const auto& c : current_collections)
            if (c == w.collections[i]) w.selected[i] = true;
    return w;
}

// A provider without an entry gives an empty list; find() avoids the entry that operator[] would
// add.
std::vector<std::string> AgentWizard::provider_models() const {
    auto it = models.find(provider);
    return it == models.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> AgentWizard::options() const {
    switch (step) {
    case AgentWizardStep::ProviderStep:
        return providers;
    case AgentWizardStep::ModelStep:
        return provider_models();
    case AgentWizardStep::CollectionsStep: {
        std::vector<std::string> out;
        for (size_t i = 0; i < collections.size(); ++i)
            out.push_back(std::string(selected[i] ? "[x] " : "[ ] ") + collections[i]);
        return out;
    }
    default:
        return {};
    }
}

// Adding to the cursor rather than subtracting from the size keeps an empty list from wrapping
// around; text steps have no rows, so nothing moves there.
void AgentWizard::down() {
    if (cursor + 1 < options().size()) ++cursor;
}

void AgentWizard::up() {
    if (cursor > 0) --cursor;
}

void AgentWizard::select() {
    if (step == AgentWizardStep::ProviderStep && cursor < providers.size()) {
        provider = providers[cursor];
        step = AgentWizardStep::ModelStep;
        cursor = 0;
    } else if (step == AgentWizardStep::ModelStep) {
        auto list = provider_models();
        // With no models to offer, the wizard stays on this step.
        if (cursor >= list.size()) return;
        model = list[cursor];
        step = AgentWizardStep::DescriptionStep;
        cursor = 0;
    }
}

void AgentWizard::submit_text() {
    switch (step) {
    case AgentWizardStep::NameStep:
        // A name of white space alone holds the step; otherwise the name is kept as typed,
        // untrimmed.
        if (text::trim(name).empty()) return;
        step = AgentWizardStep::ProviderStep;
        break;
    case AgentWizardStep::DescriptionStep:
        step = AgentWizardStep::SystemPromptStep;
        break;
    case AgentWizardStep::SystemPromptStep:
        step = AgentWizardStep::CollectionsStep;
        break;
    default:
        // Returns before the reset below, so a stray call in a list step keeps the highlighted
        // row.
        return;
    }
    cursor = 0;
}

void AgentWizard::toggle() {
    if (step == AgentWizardStep::CollectionsStep && cursor < collections.size()) selected[cursor] = !selected[cursor];
}

// Points into this wizard, so the pointer must not outlive it or be kept across a step change.
std::string* AgentWizard::text_field() {
    switch (step) {
    case AgentWizardStep::NameStep:
        return &name;
    case AgentWizardStep::DescriptionStep:
        return &description;
    case AgentWizardStep::SystemPromptStep:
        return &system_prompt;
    default:
        return nullptr;
    }
}

// Gives the names in list order, not in the order they were ticked.
std::vector<std::string> AgentWizard::chosen_collections() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < collections.size(); ++i)
        if (selected[i]) out.push_back(collections[i]);
    return out;
}

}  // namespace vesk::cli::tui
