// cli/deployments_deploy.cpp — /deploy, the new-deployment wizard.
#include <array>

#include <fmt/format.h>

#include "cli/deployment_ops.hpp"
#include "cli/deployments.hpp"
#include "cli/deployments_ui.hpp"
#include "cli_agent.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::deployments {

using namespace colored;

namespace {

// Pairs the text of a menu row with the module name sent in the request, so the wording can change
// without touching what is deployed.
struct Product {
    std::string_view shown;
    std::string_view module_type;
};
// The menu is built in this order and its answer indexes this array again, for the module name and
// for the summary.
constexpr std::array<Product, 2> PRODUCTS{{{"Tovra (database)", "tovra-server"}, {"tovra-vesk (agent)", "tovra-vesk"}}};
// cmd_deploy passes 1 as the initial position, which is "development" here. Reordering the list
// changes that default.
constexpr std::array<std::string_view, 4> ENVIRONMENTS{"production", "development", "testing", "staging"};

// One summary line: the dim label, `gap` blanks (the values share a column),
// the value in yellow.
std::string summary_line(std::string_view label, size_t gap, std::string_view value) {
    return fmt::format("  {}{}{}{}{}{}{}\n", dim, label, reset, std::string(gap, ' '), yellow, ui::shown(value), reset);
}

// Returns the option itself and not its row: the rows go through ui::shown for the screen, while
// the request needs the text as the server listed it. Leaving the menu gives none.
std::optional<std::string> choose_from(std::string title, const std::vector<std::string>& options, size_t initial = 0) {
    std::vector<std::string> rows;
    for (const auto& o : options) rows.push_back(ui::shown(o));
    auto choice = ui::choose(std::move(title), std::move(rows), initial);
    if (!choice) return std::nullopt;
    return options[*choice];
}

}  // namespace

void cmd_deploy(CliAgent& agent) {
    const auto& client = agent.client();
    std::vector<std::string> products;
    for (const auto& p : PRODUCTS) products.emplace_back(p.shown);
    auto product = ui::choose("What do you want to deploy?", products);
    if (!product) return ui::cancelled();

    render::loading("Loading options...");
    // Both lists are read under a single loading line, and the errors are looked at after it is
    // cleared, so a message does not land on top of it. The second read runs even if the first
    // failed.
    auto zones_answer = ui::attempt([&] { return client.list_zones(); });
    auto machines_answer = ui::attempt([&] { return client.list_machines(); });
    render::loading_clear();
    if (!zones_answer) return line(red, fmt::format("Failed to fetch zones: {}", zones_answer.error));
    if (!machines_answer) return line(red, fmt::format("Failed to fetch instance types: {}", machines_answer.error));
    // The object test matters because `value` throws on JSON that is not an object. Such an answer
    // is read as null instead, outside the reach of ui::attempt.
    auto member = [](const Json& answer, const char* key) {
        return json_str_array(answer.is_object() ? answer.value(key, Json()) : Json());
    };
    auto zones = member(*zones_answer, "zones");
    auto tiers = member(*machines_answer, "machine_tiers");
    if (zones.empty()) return line(red, "No zones available.");
    if (tiers.empty()) return line(red, "No instance types available.");

    auto typed = ui::ask_text("Subdomain", true);
    // An entry made only of blanks counts as leaving the question. The optional is tested first,
    // since the trim dereferences it.
    if (!typed || text::trim(*typed).empty()) return ui::cancelled();
    DeployRequest request;
    request.module_type = PRODUCTS[*product].module_type;
    request.subdomain = *typed;
    auto subdomain = clean_subdomain(*typed);

    auto tier = choose_from("Instance type", tiers);
    if (!tier) return ui::cancelled();
    request.instance_type = *tier;
    auto zone = choose_from("Zone", zones);
    if (!zone) return ui::cancelled();
    request.zone = *zone;
    auto env = choose_from("Environment", {ENVIRONMENTS.begin(), ENVIRONMENTS.end()}, 1);
    if (!env) return ui::cancelled();
    request.env_type = *env;

    ui::out(fmt::format("\n{}Deploy summary:{}\n", bold, reset));
    // Each label and its gap add up to 11 columns, which lines the values up: "type:" is 5 plus 6,
    // "subdomain:" 10 plus 1, "env:" 4 plus 7. A new label needs its gap worked out the same way.
    ui::out(summary_line("type:", 6, PRODUCTS[*product].shown) + summary_line("subdomain:", 1, subdomain) +
        summary_line("instance:", 2, request.instance_type) + summary_line("zone:", 6, request.zone) +
        summary_line("env:", 7, request.env_type) + "\n");

    // Up to this point the wizard has only read lists and filled in the request, so leaving at any
    // earlier question has nothing to undo.
    if (!ui::agreed("Deploy?")) return;
    // Success means the task was accepted, not that the deployment is up. The task id and the hint
    // below are there to follow it.
    auto queued = ui::fetch("Deploying...", [&] { return client.create_korvane_task(deploy_task_body(request)); });
    if (!queued) return line(red, fmt::format("Failed to deploy: {}", queued.error));
    line(green, "Deployment queued!");
    ui::task_line(task_id_of(*queued));
    ui::out(summary_line("subdomain:", 1, subdomain) + "\n");
    line(dim, "Use /deployments to check status.");
}

}  // namespace vesk::cli::deployments
