/*
 * Collects the settings of a deployment as a small state machine: step names the field being
 * filled, options() gives the list for it, and select() or submit_subdomain() stores the answer
 * and advances. One cursor serves all the lists, so it goes back to 0 on each advance.
 */
#include "cli/tui/deploy.hpp"

#include <algorithm>
#include <array>

#include "text.hpp"

namespace vesk::cli::tui {

namespace {
constexpr std::array<const char*, 2> MODULE_LABELS = {"Tovra (database server)", "tovra-vesk (agent)"};
constexpr std::array<const char*, 4> ENVIRONMENTS = {"production", "development", "testing", "staging"};
}  // namespace

DeployWizard DeployWizard::make(std::vector<std::string> machine_tiers, std::vector<std::string> zones) {
    DeployWizard w;
    w.machine_tiers = std::move(machine_tiers);
    w.zones = std::move(zones);
    return w;
}

std::vector<std::string> DeployWizard::options() const {
    switch (step) {
    case DeployWizardStep::Module:
        return {MODULE_LABELS.begin(), MODULE_LABELS.end()};
    case DeployWizardStep::InstanceType:
        return machine_tiers;
    case DeployWizardStep::Zone:
        return zones;
    case DeployWizardStep::Environment:
        return {ENVIRONMENTS.begin(), ENVIRONMENTS.end()};
    default:
        return {};
    }
}

bool DeployWizard::is_list_step() const {
    return step == DeployWizardStep::Module || step == DeployWizardStep::InstanceType ||
           step == DeployWizardStep::Zone || step == DeployWizardStep::Environment;
}

void DeployWizard::down() {
    // On a step without a list options() is empty, so the cursor stays put.
    if (cursor + 1 < options().size()) ++cursor;
}

void DeployWizard::up() {
    if (cursor > 0) --cursor;
}

void DeployWizard::select() {
    switch (step) {
    case DeployWizardStep::Module:
        // Row 0 is the server and any other row the agent, so the order of MODULE_LABELS must
        // match this test.
        module_type = cursor == 0 ? "tovra-server" : "tovra-vesk";
        step = DeployWizardStep::Subdomain;
        break;
    case DeployWizardStep::InstanceType:
        // With an empty list the step does not advance, so no later step runs without a tier.
        if (cursor < machine_tiers.size()) {
            instance_type = machine_tiers[cursor];
            step = DeployWizardStep::Zone;
        }
        break;
    case DeployWizardStep::Zone:
        if (cursor < zones.size()) {
            zone = zones[cursor];
            step = DeployWizardStep::Environment;
        }
        break;
    case DeployWizardStep::Environment:
        // The clamp keeps the index inside the array: a cursor of 7 would take entry 3, "staging".
        env_type = ENVIRONMENTS[std::min<size_t>(cursor, ENVIRONMENTS.size() - 1)];
        step = DeployWizardStep::Confirm;
        break;
    default:
        break;
    }
    // The next list opens on its first row, and the Confirm step reuses the cursor as its scroll
    // offset.
    cursor = 0;
}

void DeployWizard::submit_subdomain() {
    if (step != DeployWizardStep::Subdomain || text::trim(subdomain).empty()) return;
    step = DeployWizardStep::InstanceType;
    cursor = 0;
}

}  // namespace vesk::cli::tui
