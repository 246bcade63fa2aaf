// cli/tui/deploy.hpp — the six-step pop-up that collects a new deployment:
// what to deploy, a subdomain, an instance type, a zone, an environment,
// then a confirmation. Steps only move forward.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::cli::tui {

enum class DeployWizardStep : uint8_t { Module, Subdomain, InstanceType, Zone, Environment, Confirm };

struct DeployWizard {
    std::string subdomain;
    std::string module_type;
    std::string instance_type;
    std::string zone;
    std::string env_type;
    std::vector<std::string> machine_tiers;
    std::vector<std::string> zones;
    size_t cursor = 0;
    DeployWizardStep step = DeployWizardStep::Module;

    static DeployWizard make(std::vector<std::string> machine_tiers, std::vector<std::string> zones);

    // The option labels of the current list step; empty for the others.
    std::vector<std::string> options() const;
    void down();
    void up();
    // Takes the highlighted option and moves on; the cursor returns to 0.
    void select();
    // Subdomain step: moves on when the subdomain is not blank.
    void submit_subdomain();
    bool is_list_step() const;
};

}  // namespace vesk::cli::tui
