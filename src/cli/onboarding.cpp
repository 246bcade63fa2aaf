/*
 * Walks a user through first-run setup on the terminal: provider and model, an agent name, then an
 * optional goal. onboarding() runs wizard(), which calls select_provider_model() only when the
 * config lacks a provider or a model; that runs the key menu and then the model choice. Prompts go
 * through ask() and work done under a spinner goes through with_spinner(). Both turn a user's
 * cancel into a thrown Cancelled, which onboarding() catches in one place, so the steps between
 * need no cancel handling of their own.
 */
#include "cli/onboarding.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "cli/agents.hpp"
#include "cli/colored.hpp"
#include "cli/goals.hpp"
#include "colors.hpp"
#include "error.hpp"
#include "log.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "startup.hpp"
#include "text.hpp"
#include "tool_rows.hpp"
#include "uuid.hpp"

namespace vesk::cli::onboarding {

namespace term = platform::term;
using colored::bold;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;
using colored::yellow;

namespace {

// Folds ASCII letters only, so "OpenAI" matches "openai" while other bytes must be equal as they
// stand.
bool iequals(std::string_view a, std::string_view b) { return text::to_lower_ascii(a) == text::to_lower_ascii(b); }

// A prompt's answer; `failed` when it could not ask at all.
template <class T>
struct Asked {
    // Empty with `failed` false means the prompt was shown but left without a value. A caller that
    // loops must tell the two apart, because only a prompt that works can be offered again.
    std::optional<T> answer;
    bool failed = false;
};

// A Ctrl-C ends the whole wizard: nothing after it is asked or sent.
template <class F>
auto ask(F&& prompt) -> Asked<typename decltype(prompt())::value_type> {
    // The prompt must return a std::optional, since the return type is built from its value_type.
    try {
        return {prompt(), false};
    } catch (const term::TermError& e) {
        // Other terminal errors become `failed` instead of an exception, so callers can fall back
        // on a default, such as the first provider or the generated agent name.
        if (e.kind() == term::TermError::Kind::Interrupted) throw Cancelled{};
        return {std::nullopt, true};
    }
}

// Runs `fn(spinner state, stop token)` under the spinner; Esc, q or Ctrl-C
// meanwhile end the wizard (`fn` is abandoned, so it must own what it touches).
template <class F>
auto with_spinner(std::string message, F fn) {
    // An empty result stands for a cancel, so a failure inside `fn` has to travel as an exception
    // or as a value, the way choose_model() returns an empty list.
    auto result = spinner::with_cancellable_wave_spinner(std::move(message), std::move(fn));
    if (!result) {
        colored::line(dim, "(cancelled)");
        throw Cancelled{};
    }
    return std::move(*result);
}

// Throws instead of returning a status. onboarding() catches only Cancelled, so the exit status
// passes through it.
[[noreturn]] void give_up(std::string_view message) {
    colored::line(red, message);
    throw startup::ExitStatus{1};
}

std::string menu_row(const PrimaryProvider& p, const KeyMenuState& state) {
    if (std::holds_alternative<Missing>(state)) return fmt::format("{}  {}add key{}", p.display, dim, reset);
    if (const auto* problem = std::get_if<Problem>(&state))
        return fmt::format("{}  {}{}{}  {}replace key{}", p.display, red, problem->label, reset, dim, reset);
    // Missing and Problem have returned by now, so Working is the one alternative left. A fourth
    // state without its own branch above would make std::get throw std::bad_variant_access.
    return fmt::format("{}  {}{}{}", p.display, green, std::get<Working>(state).label, reset);
}

// Stores one provider's key on the server and says how its check went.
void store_key(CliAgent& agent, const PrimaryProvider& p, const std::string& key) {
    render::print(fmt::format("{}Configuring {}...{}", dim, p.display, reset), true);
    Json reply;
    try {
        // This call decides whether the key counts as stored: a VeskError prints the failure and
        // returns before the check and the sync, and key_menu() then offers its menu again.
        reply = agent.client().update_tovra_config(p.id, key);
    } catch (const VeskError& e) {
        render::loading_clear();
        colored::line(red, fmt::format("Failed to configure {}: {}", p.display, e.what()));
        return;
    }
    render::loading_clear();
    std::optional<ProviderKeyStatus> check;
    // The shape is tested before it is indexed. A reply without a provider_checks object is
    // accepted too: `check` stays empty and the plain "configured!" line is shown.
    if (reply.is_object() && reply.contains("provider_checks") && reply["provider_checks"].is_object()) {
        const auto& checks = reply["provider_checks"];
        if (auto it = checks.find(std::string(p.id)); it != checks.end()) {
            try {
                check = rec::read<ProviderKeyStatus>(*it);
            } catch (const JsonError&) {
                // A check that cannot be read is treated like one that was not sent, so an odd
                // reply does not turn a stored key into an error.
                check.reset();
            }
        }
    }
    if (!check) colored::line(green, fmt::format("{} configured!", p.display));
    else colored::line(check->status == "ok" ? green : red, describe_provider_check(p.id, *check));
    try {
        // The key has been stored by now, so a failed sync is only logged and the menu goes on.
        agent.sync_llm_config();
    } catch (const VeskError& e) {
        vesk_log(log::WARN, "onboarding", fmt::format("failed to sync after config update: {}", e.what()));
    }
}

// The key menu, offered until it is left; returns the primary providers the
// server listed on its last pass.
ProviderList key_menu(CliAgent& agent) {
    while (true) {
        // Fetched anew on each pass, so a key stored at the bottom of the loop shows its new state
        // in the next menu.
        auto [entries, checks] = agent.providers_with_status();
        auto listed = primary_only(entries);
        std::vector<KeyMenuState> states;
        // Built in PRIMARY_PROVIDERS order, so the same index names a state, a menu row and a
        // provider. Reordering one of them alone would store a key under the wrong provider.
        for (const auto& p : PRIMARY_PROVIDERS) states.push_back(key_menu_state(p.id, listed, checks));

        std::optional<size_t> first_needing;
        for (size_t i = 0; i < states.size(); ++i)
            if (!std::holds_alternative<Working>(states[i]) && !first_needing) first_needing = i;
        // With every primary provider Working there is nothing to offer, so the menu is not shown.
        // A Problem that does not block still brings it up, though can_continue() then allows
        // leaving it.
        if (!first_needing) return listed;

        std::vector<std::string> rows;
        for (size_t i = 0; i < states.size(); ++i) rows.push_back(menu_row(PRIMARY_PROVIDERS[i], states[i]));
        bool continuable = can_continue(states);
        if (continuable) rows.push_back("Continue →");

        // Continue comes after the provider rows, at index states.size(). With one Working and two
        // Missing providers the cursor starts on row 3, Continue; with three Missing there is no
        // such row and it starts on row 0.
        auto picked = ask([&] {
            return term::select({.title = "Configure providers",
                                 .items = rows,
                                 .initial = continuable ? states.size() : *first_needing,
                                 .theme = &term::colorful_theme()});
        });
        // A menu that cannot be shown cannot be answered either: asking again
        // would never end.
        if (picked.failed) return listed;
        if (!picked.answer) {
            // Leaving the menu without a choice counts as Continue where that is allowed;
            // otherwise the reason is printed and the loop asks again.
            if (continuable) return listed;
            colored::line(red, no_working_key_message(!listed.empty()));
            continue;
        }
        // Only Continue lies past the provider rows. The test must come before the answer is used
        // as an index into PRIMARY_PROVIDERS.
        if (*picked.answer >= states.size()) return listed;

        const auto& p = PRIMARY_PROVIDERS[*picked.answer];
        if (std::holds_alternative<Working>(states[*picked.answer])) {
            colored::line(dim, "Already configured.");
            continue;
        }
        auto key = ask([&] {
            return term::hidden_input({.title = fmt::format("{} API key", p.display), .theme = &term::colorful_theme()});
        });
        // No answer, a failed prompt and blank text all become the empty string, so a blank key is
        // not sent to the server.
        auto trimmed = key.answer ? std::string(text::trim(*key.answer)) : std::string();
        if (trimmed.empty()) {
            colored::line(dim, "Skipped.");
            // A key prompt that cannot ask would send this loop round without end, so it leaves
            // the menu; a merely blank key goes back to it.
            if (key.failed) return listed;
            continue;
        }
        store_key(agent, p, trimmed);
    }
}

std::string choose_model(CliAgent& agent, const std::string& provider, const std::optional<std::string>& fallback) {
    // The provider is copied and the agent held by pointer because, after a cancel, this lambda
    // may still be running when choose_model() has been left; a reference to the parameters would
    // then dangle. The agent itself must outlive it.
    auto models = with_spinner("Loading models...", [agent = &agent, provider](spinner::Shared&, std::stop_token) {
        try {
            return agent->list_models(provider);
        } catch (const VeskError&) {
            // A failed listing becomes an empty one, which leads to the typed entry below instead
            // of ending the wizard.
            return std::vector<std::string>{};
        }
    });
    if (!models.empty()) {
        std::vector<std::string> rows;
        size_t initial = 0;
        for (size_t i = 0; i < models.size(); ++i) {
            // The match is exact, case included. When the fallback is not in the list, no row is
            // marked and the cursor stays on row 0.
            bool is_default = fallback && models[i] == *fallback;
            if (is_default) initial = i;
            // Only the shown text is stripped. The picked index leads back into `models`, so the
            // name returned is spelled as the server gave it.
            auto shown = text::strip_controls_one_line(models[i]);
            rows.push_back(is_default ? shown + "  (default)" : shown);
        }
        auto picked = ask([&] {
            return term::fuzzy_select({.title = "Select model", .items = rows, .initial = initial,
                                       .theme = &term::colorful_theme()});
        });
        if (picked.answer) return models[*picked.answer];
        // Without a pick the provider's default wins, even when the list lacks it; the first model
        // is used only if there is no default.
        return fallback.value_or(models.front());
    }
    if (fallback) {
        auto typed = ask([&] {
            return term::input({.title = "Model name", .allow_empty = true, .default_value = *fallback,
                                .theme = &term::colorful_theme()});
        });
        auto trimmed = typed.answer ? std::string(text::trim(*typed.answer)) : std::string();
        // Blank input and a failed prompt both give the default, so this branch has no need of
        // give_up().
        return trimmed.empty() ? *fallback : trimmed;
    }
    auto typed = ask([&] {
        return term::input({.title = "Model name (e.g. gpt-4o, claude-sonnet-4-20250514)", .allow_empty = false,
                            .theme = &term::colorful_theme()});
    });
    auto trimmed = typed.answer ? std::string(text::trim(*typed.answer)) : std::string();
    // With neither a list nor a default there is nothing to fall back on, so a missing answer ends
    // the process here.
    if (trimmed.empty()) give_up("No model specified.");
    return trimmed;
}

// --- goal step -----------------------------------------------------------------

void plan_automatically(CliAgent& agent, const std::string& title, const std::string& description) {
    try {
        // Cancelled is not a VeskError, so a cancel while planning passes the catch below and ends
        // the wizard, whereas a VeskError is reported and the wizard goes on to its closing lines.
        goals::report_planned(with_spinner("Planning...", [agent = &agent, title, description](
                                                               spinner::Shared& shared, std::stop_token stop) {
            auto [tx, rx] = platform::channel<std::string>(128);
            std::atomic<uint64_t> count{0};
            // Declared after `count`, so it is destroyed first: the jthread joins while the
            // counter it refers to still exists. That join waits until count_planning_chunks()
            // sees the channel closed, which is why the sender is handed on to plan().
            std::jthread progress([rx = std::move(rx), &count, &shared]() mutable {
                count_planning_chunks(rx, count, shared);
            });
            return agent->plan(title, description, std::move(tx), stop);
        }));
    } catch (const VeskError& e) {
        goals::report_not_created(e);
    }
}

// A required line of text; none (after saying so) when it was not given.
std::optional<std::string> required_text(std::string title, std::string_view skipped) {
    // The title is moved out inside the lambda, which works because ask() calls its prompt once.
    auto typed = ask([&] {
        return term::input({.title = std::move(title), .allow_empty = false, .theme = &term::colorful_theme()});
    });
    auto trimmed = typed.answer ? std::string(text::trim(*typed.answer)) : std::string();
    if (trimmed.empty()) {
        colored::line(dim, skipped);
        return std::nullopt;
    }
    return trimmed;
}

// False when the wizard ends here, without the closing lines.
bool goal_step(CliAgent& agent) {
    auto wanted = ask([] {
        return term::select({.title = "Set a goal?",
                             .items = {"Create a goal", "Skip for now (available in /goals)"},
                             .initial = 0,
                             .theme = &term::colorful_theme()});
    });
    // An optional without a value differs from 0, so a dismissed or failed menu counts as skipping
    // the goal.
    if (wanted.answer != 0u) return true;
    auto title = required_text("Enter goal title (required)", "No title entered, skipping goal.");
    // False makes wizard() return early, but still with the provider and model that were chosen.
    if (!title) return false;
    auto description = required_text("Enter goal description (required)", "No description entered, skipping goal.");
    if (!description) return false;
    auto how = ask([] {
        return term::select({.title = "How would you like to plan this goal?",
                             .items = {"Auto-generate a goal plan", "Manually create a goal plan",
                                       "Continue without a goal plan"},
                             .initial = 0,
                             .theme = &term::colorful_theme()});
    });
    // Without a choice no goal is created, although a title and a description were entered; the
    // wizard still closes as usual.
    if (!how.answer) return true;
    if (*how.answer == 0) plan_automatically(agent, *title, *description);
    else if (*how.answer == 1) {
        // Typed through the wizard's own prompt, so a Ctrl-C there sends nothing.
        auto steps = goals::ask_steps([](std::string step) {
            // Only the answer is handed on, so ask_steps() sees a failed prompt and a dismissed
            // one alike, as no text.
            return ask([&] {
                       return term::input(
                           {.title = std::move(step), .allow_empty = true, .theme = &term::colorful_theme()});
                   }).answer;
        });
        if (!steps) colored::line(dim, "Cancelled.");
        else goals::create_goal_by_hand(agent, *title, *description, std::move(steps));
    } else goals::create_goal_without_plan(agent, *title, *description);
    return true;
}

}  // namespace

// A check outranks the list: a provider that is listed but whose check says "auth_failed" becomes
// a blocking Problem, not Working.
KeyMenuState key_menu_state(std::string_view id, const ProviderList& entries, const KeyChecks& checks) {
    for (const auto& [name, check] : checks) {
        if (!iequals(name, id)) continue;
        if (check.status == "ok") return Working{short_provider_check(check)};
        if (check.status == "not_configured") return Missing{};
        // Only these three statuses block. Any status besides them, "ok" and "not_configured"
        // gives a Problem that shows a red label but still lets can_continue() return true.
        bool blocking = check.status == "billing" || check.status == "permission_denied" || check.status == "auth_failed";
        return Problem{short_provider_check(check), blocking};
    }
    // Reached only when no check names the provider; being listed is then enough to count as
    // Working.
    for (const auto& entry : entries)
        if (iequals(entry.first, id)) return Working{"configured"};
    return Missing{};
}

// One usable provider is enough: Missing, non-blocking Problem, Missing gives true, while Missing,
// blocking Problem, Missing gives false. An empty list gives false as well.
bool can_continue(const std::vector<KeyMenuState>& states) {
    for (const auto& s : states) {
        if (std::holds_alternative<Working>(s)) return true;
        if (const auto* p = std::get_if<Problem>(&s); p && !p->blocking) return true;
    }
    return false;
}

ProviderList primary_only(const ProviderList& entries) {
    ProviderList out;
    for (const auto& e : entries)
        if (is_primary_provider(e.first)) out.push_back(e);
    return out;
}

std::string no_working_key_message(bool any_primary_listed) {
    if (any_primary_listed) return "Every configured key was rejected by its provider; replace one to continue.";
    return fmt::format("At least one primary provider key ({}, {} or {}) is required.", PRIMARY_PROVIDERS[0].display,
                       PRIMARY_PROVIDERS[1].display, PRIMARY_PROVIDERS[2].display);
}

std::pair<std::string, std::string> select_provider_model(CliAgent& agent) {
    // The detected list only decides which notes are printed. The providers to choose from come
    // from key_menu(), which asks the agent again.
    auto detected = with_spinner("Detecting providers...", [agent = &agent](spinner::Shared&, std::stop_token) {
        return agent->detect_available_providers();
    });
    for (const auto& p : detected) {
        if (!iequals(p.first, "perplexity")) continue;
        render::print(fmt::format("{}Note:{} Perplexity key detected but no longer offered as a primary provider.\n",
                                  yellow, reset));
        render::print(fmt::format("      {}(its sonar models do not support tool-calling; they come back as the "
                                  "`research` tool){}\n\n",
                                  dim, reset),
                      true);
        break;
    }
    if (primary_only(detected).empty()) {
        colored::line(yellow, "No LLM providers configured on this deployment.");
        colored::line(dim, "Add an API key to get started:");
        render::print("\n", true);
    }

    auto listed = key_menu(agent);
    // The list can be empty, for instance when the menu could not be shown and no primary provider
    // is listed. The check also keeps row 0 below in range.
    if (listed.empty()) give_up("No providers configured. Cannot continue.");

    std::vector<std::string> rows;
    for (const auto& [name, model] : listed)
        rows.push_back(model ? fmt::format("{}  {}(default: {}){}", text::strip_controls_one_line(name), dim,
                                           text::strip_controls_one_line(*model), reset)
                             : text::strip_controls_one_line(name));
    auto picked = ask([&] {
        return term::select({.title = "Select provider", .items = rows, .initial = 0, .theme = &term::colorful_theme()});
    });
    // The names refer into `listed`, which must stay unchanged until the return. A dismissed or
    // failed menu takes row 0.
    const auto& [provider, fallback] = listed[picked.answer.value_or(0)];
    render::print(fmt::format("{}Provider:{} {}\n", green, reset, text::strip_controls_one_line(provider)), true);

    auto model = choose_model(agent, provider, fallback);
    render::print(fmt::format("{}Model:{} {}\n", green, reset, text::strip_controls_one_line(model)), true);
    return {provider, model};
}

// Each call gives a new name, so a caller that needs the same one twice must keep the result.
std::string default_agent_name() { return "agent-" + new_uuid_v4(); }

void count_planning_chunks(platform::Receiver<std::string>& chunks, std::atomic<uint64_t>& count,
                           spinner::Shared& spinner) {
    while (chunks.recv()) {
        // fetch_add returns the old value, so n includes this chunk: the tenth has n = 10 and
        // updates the message, the eleventh leaves it alone.
        auto n = count.fetch_add(1) + 1;
        if (n % 10 != 0) continue;
        // The lock covers only the message change and is not held while recv() waits for the next
        // chunk.
        std::lock_guard lock(spinner.mutex);
        spinner.state.message = fmt::format("Planning... {} tokens", n);
    }
}

namespace {

std::pair<std::string, std::string> wizard(CliAgent& agent) {
    colored::line(bold, "Welcome to Tovra vesk!");
    colored::line(dim, "Let's set up your agent.");
    // The total has to match the number of step() calls below.
    render::Progress progress{3};

    progress.step("Configure provider");
    auto cfg = agent.config();
    std::string provider = cfg.llm_provider;
    std::string model = cfg.llm_model;
    // Both must be set. A provider without a model, or the reverse, leads to the full selection,
    // which replaces the two together.
    if (!provider.empty() && !model.empty()) {
        render::print(fmt::format("  {}Using: {}{}{}{} {}/ {}{}{}{}\n", dim, reset, colors::purple(),
                                  text::strip_controls_one_line(provider), reset, dim, reset, colors::purple(),
                                  text::strip_controls_one_line(model), reset),
                      true);
    } else {
        std::tie(provider, model) = select_provider_model(agent);
        // Applied here and not at the end, so the choice has already reached the agent if the user
        // cancels at the name or the goal.
        agent.apply_provider_model(provider, model);
    }

    progress.step("Name your agent");
    // Made once before the prompt, so the default shown and the name used for a blank answer are
    // the same.
    auto fallback_name = default_agent_name();
    auto typed = ask([&] {
        return term::input({.title = "Name your agent", .allow_empty = true, .default_value = fallback_name,
                            .theme = &term::colorful_theme()});
    });
    auto trimmed = typed.answer ? std::string(text::trim(*typed.answer)) : std::string();
    auto name = trimmed.empty() ? fallback_name : trimmed;
    try {
        // The switch uses the profile that create_agent() returned, not the one built here. A
        // VeskError from either call lands in the catch, and the wizard still goes on to the goal.
        auto saved = agent.create_agent(AgentProfile::make_new(name, model, provider));
        agents::switch_agent(agent, saved);
    } catch (const VeskError& e) {
        vesk_log(log::WARN, "startup", fmt::format("could not save agent profile: {}", e.what()));
        render::print(fmt::format("{}Agent:{} {}{}{}\n  {}Profile will be saved on next sync.{}\n", green, reset,
                                  colors::purple(), name, reset, yellow, reset),
                      true);
    }
    vesk_log(log::INFO, "startup", fmt::format("onboarding: provider={} model={} agent={}", provider, model, name));

    progress.step("Set a goal");
    if (!goal_step(agent)) return {provider, model};

    render::print(fmt::format("\n{}You're all set!{} {}Type a message to start chatting.{}\n", green, reset, dim, reset),
                  true);
    return {provider, model};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> onboarding(CliAgent& agent) {
    try {
        return wizard(agent);
    } catch (const Cancelled&) {
        colored::line(yellow, "Setup cancelled.");
        return std::nullopt;
    }
}

}  // namespace vesk::cli::onboarding
