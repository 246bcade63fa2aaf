// cli/agent_wizard.cpp — the line-mode wizards that create an agent profile
// and edit a stored one. Text prompts use the plain style, pick lists the
// coloured theme. Enter takes a question's default (or keeps the current
// value); leaving any question (Esc, Ctrl-C) abandons the whole wizard and
// nothing is sent.
#include <charconv>

#include <fmt/format.h>

#include "cli/agents.hpp"
#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/permissions.hpp"
#include "cli_agent.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "rfc3339.hpp"
#include "text.hpp"

namespace vesk::cli::agents {

namespace {

namespace term = platform::term;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;
using colored::yellow;

void out(std::string_view text) { render::print(text, true); }

// For display and pre-filled text. Lists are picked by index and edits compared with the shown
// text, so that the original value, not the cleaned one, is what gets stored.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }

// A question left with Esc or Ctrl-C (or not askable): the wizard stops
// there and sends nothing.
struct Left {};

// Turns an absent answer into a throw, so nested questions need no checks of their own and both
// commands catch Left in one place. An empty string is still an answer and passes through.
template <class T>
T answered(std::optional<T> answer) {
    if (!answer) throw Left{};
    return std::move(*answer);
}

// A plain text prompt; the answer trimmed, none when left or not askable.
std::optional<std::string> text_prompt(std::string title, std::string prefill = {}, bool allow_empty = true) {
    auto answer = ask([&] {
        // title and prefill are moved into the prompt, so this lambda can do its work only once.
        return term::input({.title = std::move(title), .allow_empty = allow_empty, .initial_text = std::move(prefill)});
    });
    if (!answer) return std::nullopt;
    return std::string(text::trim(*answer));
}

// A score from 0.0 to 1.0 inclusive; anything else (not a number included) is none.
std::optional<double> parse_score(std::string_view text) {
    double value = 0;
    // from_chars ignores the locale and does not throw. It stops at the first character it can't
    // use, so "0.5x" leaves end before the x and the next test rejects it.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Written as a negated range test so that NaN, which from_chars accepts as "nan", fails too;
    // comparing with < and > would let it through.
    if (!(value >= 0.0 && value <= 1.0)) return std::nullopt;
    return value;
}

// Rounds to two decimals, so 0.456 shows as "0.46". Callers must compare an answer with this text
// before parsing it, or pressing Enter would overwrite the exact value.
std::string score_text(std::optional<double> score) { return score ? fmt::format("{:.2f}", *score) : std::string(); }

struct ProviderModel {
    std::string provider;
    std::string model;
};

// The provider (from the server's list when it has one) and one of its
// models; Enter keeps `current`. Throws Left.
ProviderModel choose_provider_model(const CliAgent& agent, ProviderModel current, bool show_default_models) {
    auto providers = agent.detect_available_providers();
    // With no list to pick from, the provider is typed by hand, starting from the current one.
    if (providers.empty()) {
        auto answer = answered(text_prompt("Provider", clean(current.provider), false));
        // text_prompt trims after the prompt has accepted the input, so an answer of spaces
        // arrives here empty and the current provider stays.
        if (!answer.empty()) current.provider = answer;
    } else {
        std::vector<std::string> items;
        // Stays at the first entry when the current provider is not in the list.
        size_t initial = 0;
        for (size_t i = 0; i < providers.size(); ++i) {
            const auto& [name, default_model] = providers[i];
            if (name == current.provider) initial = i;
            // The dimmed default model is only a hint beside the name. The pick comes back as an
            // index, so this decoration never ends up in the profile.
            items.push_back(show_default_models && default_model
                                ? fmt::format("{}  {}{}{}", clean(name), dim, clean(*default_model), reset)
                                : clean(name));
        }
        auto pick = answered(ask([&] {
            return term::fuzzy_select({.title = "Provider", .items = items, .initial = initial});
        }));
        current.provider = providers[pick].first;
    }

    std::vector<std::string> models;
    try {
        // Asks for the models of the provider just chosen, which may differ from the one passed
        // in.
        models = agent.list_models(current.provider);
    } catch (const VeskError&) {
    }
    // A failed request and an empty list both end here, so a provider that can't list its models
    // can still be used by typing a name.
    if (models.empty()) {
        auto answer = answered(text_prompt("Model", clean(current.model), false));
        if (!answer.empty()) current.model = answer;
        return current;
    }
    std::vector<std::string> items;
    size_t initial = 0;
    for (size_t i = 0; i < models.size(); ++i) {
        // The marker goes on the model whose name equals the current one, even if the provider has
        // just changed.
        bool is_current = models[i] == current.model;
        if (is_current) initial = i;
        items.push_back(is_current ? fmt::format("{}  <- current", clean(models[i])) : clean(models[i]));
    }
    auto pick = answered(ask([&] {
        return term::fuzzy_select(
            {.title = fmt::format("Model ({})", clean(current.provider)), .items = items, .initial = initial});
    }));
    current.model = models[pick];
    return current;
}

void print_tick_hint(std::string_view second_line) {
    colored::line(dim, "  Tick the collections this agent can read (space to toggle, enter to confirm).");
    colored::line(dim, second_line);
}

// The ticklist over the available names. Throws Left.
std::vector<std::string> tick_collections(const std::vector<std::string>& available,
                                          const std::vector<std::string>& ticked) {
    // items and checked are filled side by side and must keep the order of available, because the
    // picks index back into it. A ticked name that is not available gets no row: with a and b
    // available and a and x ticked, only a starts ticked and x can't be returned.
    std::vector<std::string> items;
    std::vector<bool> checked;
    for (const auto& name : available) {
        items.push_back(clean(name));
        checked.push_back(std::ranges::find(ticked, name) != ticked.end());
    }
    auto picks = answered(
        ask([&] { return term::multi_select({.title = "Collections", .items = items, .checked = checked}); }));
    std::vector<std::string> chosen;
    for (auto i : picks) chosen.push_back(available[i]);
    return chosen;
}

// A failed listing falls back to typed names, an empty one returns no collections without asking,
// and a filled one opens the ticklist.
std::vector<std::string> new_collections(const CliAgent& agent) {
    std::vector<std::string> available;
    try {
        available = agent.list_collections();
    } catch (const VeskError& e) {
        colored::line(dim, fmt::format("  Could not fetch collections ({}). Enter manually:", e.what()));
        // Leaving this question throws Left out of the handler, which ends the wizard like any
        // other question.
        return text::split_comma_list(answered(text_prompt("RAG collections (comma-separated, Enter to skip)")));
    }
    if (available.empty()) {
        colored::line(dim, "  No collections on this deployment yet. The agent will have no collection access until "
                           "you create some.");
        return {};
    }
    print_tick_hint("  Anything left unticked is off-limits. Tick at least one to give the agent RAG access.");
    // Nothing starts ticked, so a new agent gets access only to what the user picks.
    auto chosen = tick_collections(available, {});
    if (chosen.empty()) {
        colored::line(yellow, "  No collections ticked - agent will have no collection access.");
        return {};
    }
    colored::line(green, fmt::format("  Selected: {}", joined_names(chosen)));
    return chosen;
}

// An edit question pre-filled with the current value as shown; none when the
// answer keeps it (empty or unchanged), so a value that only looks different
// on screen (rounded, cleaned) is never rewritten. Throws Left.
std::optional<std::string> changed_answer(std::string title, const std::string& shown) {
    auto answer = answered(text_prompt(std::move(title), shown));
    // The answer is already trimmed, so shown is trimmed too before comparing. A stored score of
    // 0.456 is offered as "0.46"; Enter returns "0.46", which counts as unchanged, and 0.456
    // survives.
    if (answer.empty() || answer == text::trim(shown)) return std::nullopt;
    return answer;
}

std::vector<std::string> edited_collections(const CliAgent& agent, const std::vector<std::string>& current) {
    std::vector<std::string> available;
    try {
        available = agent.list_collections();
    } catch (const VeskError&) {
    }
    if (!available.empty()) {
        print_tick_hint("  Anything left unticked is off-limits. Enter as ticked keeps the current list.");
        auto chosen = tick_collections(available, current);
        // Unlike in the typed question, an empty result here is a real choice and removes every
        // collection.
        if (chosen.empty()) colored::line(yellow, "  No collections ticked - agent will lose all collection access.");
        return chosen;
    }
    auto answer = changed_answer("RAG collections (comma-separated, Enter to keep, CLEAR to remove all)",
                                 joined_names(current));
    if (!answer) return current;
    // Since an empty answer means keep, removing everything needs a word of its own. It is matched
    // exactly, so "clear" would be read as a collection name.
    if (*answer == "CLEAR") return {};
    return text::split_comma_list(*answer);
}

// "Enter to keep, type CLEAR to remove" for an optional text.
void edit_optional_text(std::optional<std::string>& field, std::string title) {
    // An absent text is shown as empty. A stored text with control characters is offered cleaned,
    // and Enter leaves the stored one as it was.
    auto answer = changed_answer(std::move(title), clean(field.value_or("")));
    if (!answer) return;
    if (*answer == "CLEAR") field.reset();
    else field = *answer;
}

// The questions after the name, as a new profile. Throws Left.
AgentProfile new_profile(CliAgent& agent, const std::string& name) {
    // The configuration supplies the starting provider and model and the defaults for snippets,
    // score and search fields.
    auto cfg = agent.config();
    auto chosen = choose_provider_model(agent, {cfg.llm_provider, cfg.llm_model}, true);
    auto description = answered(text_prompt("Description (optional, Enter to skip)"));
    auto system_prompt = answered(text_prompt("System prompt (optional, Enter to skip)"));
    auto collections = new_collections(agent);
    // Enter on a pre-filled answer takes the configuration's own value (the
    // score is shown rounded).
    auto count_shown = cfg.max_snippets ? fmt::format("{}", *cfg.max_snippets) : std::string();
    auto snippets = answered(text_prompt("Max RAG snippets (Enter for server default)", count_shown));
    auto score_shown = score_text(cfg.min_score);
    auto score = answered(text_prompt("Min relevance score 0.0-1.0 (Enter to skip)", score_shown));
    auto fields_shown = joined_names(cfg.search_fields);
    auto fields = answered(text_prompt("Search fields (comma-separated, Enter to skip)", fields_shown));
    auto perms = answered(permissions::build_permissions_interactive(std::nullopt));

    // An unchanged answer takes the configured list itself instead of splitting the joined text,
    // so a field name containing a comma is not broken in two.
    auto search_fields = fields == fields_shown ? cfg.search_fields : text::split_comma_list(fields);
    auto profile = AgentProfile::make_new(name, chosen.model, chosen.provider)
                       .with_collections(std::move(collections))
                       .with_search_fields(std::move(search_fields))
                       .with_permissions(std::move(perms));
    if (!description.empty()) profile.description = description;
    if (!system_prompt.empty()) profile.system_prompt = system_prompt;
    // Clearing the pre-filled count leaves the limit unset, which the question presents as the
    // server default.
    profile.max_snippets = text::parse_unsigned(snippets);
    // With 0.456 configured and shown as "0.46", Enter keeps 0.456 and typing 0.5 gives 0.5.
    // Clearing the answer, or typing something outside the range such as 2, leaves the profile
    // without a minimum score from this wizard.
    auto min_score = !score.empty() && score == score_shown ? cfg.min_score : parse_score(score);
    if (min_score) profile = std::move(profile).with_min_score(*min_score);
    return profile;
}

// The stored profile with the answers applied. Throws Left.
AgentProfile edited_profile(const CliAgent& agent, const AgentProfile& stored) {
    // Every field not asked about below goes back as the server has it.
    AgentProfile profile = stored;
    auto chosen = choose_provider_model(agent, {profile.llm_provider, profile.llm_model}, false);
    profile.llm_provider = chosen.provider;
    profile.llm_model = chosen.model;
    edit_optional_text(profile.description, "Description (Enter to keep, type CLEAR to remove)");
    edit_optional_text(profile.system_prompt, "System prompt (Enter to keep, type CLEAR to remove)");
    profile.collections = edited_collections(agent, profile.collections);

    auto count_text = profile.max_snippets ? fmt::format("{}", *profile.max_snippets) : std::string();
    // Enter keeps the stored limit, CLEAR removes it and a number replaces it. Text that does not
    // parse leaves the stored limit in place.
    if (auto answer = changed_answer("Max RAG snippets (Enter to keep, CLEAR to reset)", count_text)) {
        if (*answer == "CLEAR") profile.max_snippets.reset();
        else if (auto n = text::parse_unsigned(*answer)) profile.max_snippets = n;
    }
    if (auto answer =
            changed_answer("Min relevance score 0.0-1.0 (Enter to keep, CLEAR to reset)", score_text(profile.min_score))) {
        // An answer parse_score rejects, such as "1.5", keeps the stored score.
        if (*answer == "CLEAR") profile.min_score.reset();
        else if (auto s = parse_score(*answer)) profile.min_score = s;
    }
    if (auto answer = changed_answer("Search fields (comma-separated, Enter to keep, CLEAR to reset)",
                                     joined_names(profile.search_fields))) {
        if (*answer == "CLEAR") profile.search_fields.clear();
        else profile.search_fields = text::split_comma_list(*answer);
    }
    // The editor starts from the stored permissions, where new_profile passes nullopt because
    // there are none yet. Leaving it abandons the earlier answers as well.
    profile.permissions = answered(permissions::build_permissions_interactive(profile.permissions));
    return profile;
}

}  // namespace

void cmd_agent_new(CliAgent& agent) {
    colored::line(dim, "Creating a new agent profile.");
    out("\n");
    auto name = text_prompt("Name (required, e.g. data-analyst)", {}, false);
    // Checked by hand instead of through answered, because this question is asked outside the try
    // block that catches Left.
    if (!name || name->empty()) {
        colored::line(dim, "Cancelled.");
        return;
    }
    try {
        // The name is checked before the remaining questions, so a taken one is reported before
        // the user fills in the rest. The comparison is exact and case-sensitive. If the list
        // can't be fetched, the wizard stops here, since a clash could not be ruled out.
        auto profiles = agent.list_agents();
        if (std::ranges::find(profiles, *name, &AgentProfile::name) != profiles.end()) {
            colored::line(red, fmt::format("An agent named '{}' already exists. Use /agents to edit it.", clean(*name)));
            return;
        }
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Error checking agents: {}", e.what()));
        return;
    }

    AgentProfile profile;
    try {
        profile = new_profile(agent, *name);
    } catch (const Left&) {
        colored::line(dim, "Cancelled.");
        return;
    }

    AgentProfile created;
    try {
        // The profile the server returns, not the one sent, is used for the message and for the
        // switch.
        created = agent.create_agent(std::move(profile));
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to create agent: {}", e.what()));
        return;
    }
    out("\n");
    colored::line(green, fmt::format("Agent '{}' created.", clean(created.name)));
    auto pick = ask([] {
        return term::select({.title = "Switch to this agent now?",
                             .items = {"Yes - switch to this agent", "No - keep current"},
                             .theme = &term::colorful_theme()});
    });
    // By now the agent exists, so leaving this question cancels only the switch: an empty optional
    // does not equal 0, and the current agent stays.
    if (pick == 0u) switch_agent(agent, created);
}

void cmd_agent_edit(CliAgent& agent, const AgentProfile& stored) {
    colored::line(dim, fmt::format("Edit agent '{}' (Enter to keep current value).", clean(stored.name)));
    out("\n");
    AgentProfile profile;
    try {
        // Works on a copy, so stored keeps its old values and its name can still be compared
        // below.
        profile = edited_profile(agent, stored);
    } catch (const Left&) {
        colored::line(dim, "Cancelled.");
        return;
    }
    // Set only once every question has been answered; until then the copy carries the stored time.
    profile.updated_at = now_rfc3339();

    AgentProfile saved;
    try {
        saved = agent.edit_agent(std::move(profile));
    } catch (const VeskError& e) {
        colored::line(red, fmt::format("Failed to update agent: {}", e.what()));
        return;
    }
    colored::line(green, fmt::format("Agent '{}' updated.", clean(saved.name)));
    auto cfg = agent.config();
    // Switching again hands the saved profile to the session when the edited agent is the active
    // one. With no active agent, or a different one, the session is left alone.
    if (cfg.active_agent_name && *cfg.active_agent_name == stored.name) switch_agent(agent, saved);
}

}  // namespace vesk::cli::agents
