/*
 * Shows and changes the session's settings through pick lists, the /config editor, direct set
 * commands, and the status and tools views. Commands gather facts from the agent, the `*_text`
 * functions turn them into strings without printing, and `out` or `line` prints those. A change
 * goes to the agent first and is written to the local configuration only once the agent has taken
 * it. Models and providers picked from a list or named directly go through choose_model and
 * choose_provider, while the editor's numbers and switches go through print_set_result and
 * change_setting. Text from the server or the configuration is mostly passed through `clean`
 * before colour is added, because cleaning afterwards would strip the colour sequences too.
 */
#include "cli/settings.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli/layout.hpp"
#include "cli/permissions.hpp"
#include "cli/repl.hpp"
#include "cli_agent.hpp"
#include "colors.hpp"
#include "config/local.hpp"
#include "error.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::settings {

namespace term = platform::term;
using namespace colored;

namespace {

// Server text made safe for one line: controls gone, line ends and tabs blanks.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }

// Used by tool_detail_text to tell sources apart: magenta for server tools, blue for those that
// are neither server nor client.
constexpr std::string_view magenta = "\x1b[35m";
constexpr std::string_view blue = "\x1b[34m";

void out(std::string_view text) { render::print(text, true); }


std::string on_off_upper(bool on) { return on ? paint(green, "ON") : paint(red, "OFF"); }
std::string on_off_lower(bool on) { return on ? paint(green, "on") : paint(red, "off"); }

// Caps the views at 80 columns: a terminal of 200 gives 80, one of 60 gives 60.
size_t view_width() { return std::min<size_t>(layout::term_width(), 80); }

// A pick list in the coloured theme; a terminal that cannot ask counts as a cancel.
std::optional<size_t> pick(std::string title, std::vector<std::string> items, std::optional<size_t> initial = 0) {
    try {
        return term::select({.title = std::move(title),
                             .items = std::move(items),
                             .initial = initial,
                             .theme = &term::colorful_theme()});
    } catch (const term::TermError&) {
        return std::nullopt;
    }
}

void cancelled() { line(dim, "Cancelled."); }

std::string error_line(const std::exception& e) { return paint(red, fmt::format("Error: {}", e.what())) + "\n"; }

// Each caller passes only the value it changed and std::nullopt for the other. An empty profile
// name is replaced by the default profile.
void save_choice(const std::string& profile, const std::optional<std::string>& provider,
                 const std::optional<std::string>& model) {
    config::update_local_config_fields(provider, model, profile.empty() ? config::default_profile() : profile);
}

// `id` is what is compared with the configured provider and sent to the agent; `label` is only for
// display.
struct FixedProvider {
    std::string_view id, label;
};
constexpr std::array<FixedProvider, 3> PICKER_PROVIDERS{{{"openai", "OpenAI"}, {"anthropic", "Anthropic"},
                                                         {"gemini", "Gemini"}}};

}  // namespace

// --- Operations -------------------------------------------------------------------

void choose_model(CliAgent& agent, const std::string& name) {
    // The agent comes first: if it throws, nothing is saved, and the exception goes on to the
    // command, which prints it.
    agent.set_model(name);
    save_choice(agent.config().profile, std::nullopt, name);
}

void choose_provider(CliAgent& agent, const std::string& id) {
    // Same order as in choose_model: a provider the agent refuses by throwing is not saved.
    agent.set_provider(id);
    save_choice(agent.config().profile, id, std::nullopt);
}

// Returns one choice per PICKER_PROVIDERS entry, in that order. When the server's settings cannot
// be had, each one keeps the status "unknown" and can still be picked.
std::vector<ProviderChoice> provider_choices(const CliAgent& agent) {
    auto settings = agent.fetch_tovra_config_public();
    auto checks = agent.providers_with_status().second;
    std::vector<ProviderChoice> out;
    for (const auto& p : PICKER_PROVIDERS) {
        pick_rows::ProviderStatus status{"unknown", std::nullopt};
        if (settings) status = pick_rows::provider_status(p.id, *settings, checks);
        out.push_back({std::string(p.id), pick_rows::provider_label(p.id, p.label), std::move(status)});
    }
    return out;
}

// Collects server tools, then stored functions, then client tools. Each remote source has its own
// try block, so one that fails does not cost the others; only the server tools' error is kept, for
// cmd_tools to report. The source words written here are compared again in cmd_tools and
// tool_detail_text, so they must be changed together.
ToolCatalogue gather_tools(const CliAgent& agent) {
    ToolCatalogue cat;
    auto text_of = [](const Json& j, std::string_view key, std::string_view fallback) {
        return api::fields::text_of(j, key).value_or(std::string(fallback));
    };
    try {
        for (const auto& entry : agent.list_server_tools()) {
            cat.items.push_back({text_of(entry, "name", "?"), text_of(entry, "description", ""),
                                 api::fields::any_of(entry, "parameters"), "server"});
        }
    } catch (const std::exception& e) {
        cat.server_error = e.what();
    }
    // The stored functions are asked for once and listed once.
    try {
        // Kept in a named variable because `list` points into it and must stay valid throughout
        // the loop.
        Json answer = agent.client().list_functions();
        if (const Json* list = api::fields::member(answer, "functions"); list && list->is_array())
            for (const auto& f : *list)
                cat.items.push_back({text_of(f, "label", "?"), text_of(f, "description", ""), Json(), "function"});
    } catch (const std::exception&) {
        // the group stays empty
    }
    for (auto& t : agent.list_tools()) cat.items.push_back({t.name, t.description, t.parameters, "client"});
    return cat;
}

// --- Texts --------------------------------------------------------------------------

std::string duration_text(uint64_t ms) {
    // 999 gives "999ms", 1000 gives "1.0s" and 12340 gives "12.3s". There is no larger unit: 90000
    // gives "90.0s".
    if (ms < 1000) return fmt::format("{}ms", ms);
    return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

// Builds the rows from the facts alone and leaves out those with nothing to tell. The time row
// depends on two counts, all responses (`llm_turns`) and the timed ones (`llm_responses`). With 3
// and 0 it says "time not reported (3 responses)", with 5 and 3 it ends in "(2 not timed)", and
// with both zero there is no row.
std::string status_rows_text(const StatusFacts& f) {
    std::string s;
    s += render::kv_text("Tovra", f.tovra_reachable ? paint(green, "connected") : paint(red, "disconnected"));
    if (!f.chat_id) {
        s += render::kv_text("Chat", paint(dim, "(none)"));
    } else {
        auto title = paint(yellow, clean(f.chat_title.value_or("(untitled)")));
        // Twelve characters of the id are enough to recognise the chat; the cut is made before
        // cleaning and colouring, so no escape sequence is cut.
        auto id = paint(dim, fmt::format("({})", clean(text::prefix_chars(*f.chat_id, 12))));
        s += render::kv_text("Chat", fmt::format("{} {}", title, id));
    }
    s += render::kv_text("Tools", fmt::format("{} loaded", f.tools));
    s += render::kv_text("Daemon", on_off_upper(f.daemon));
    s += render::kv_text("WebSocket", f.websocket ? paint(green, "configured") : paint(dim, "not configured"));
    // The total decides whether the row appears; the other two counts are added when known. 100
    // prompt and 20 completion tokens with a total of 120 read "100 in / 20 out / 120 total".
    if (f.usage.total_tokens && *f.usage.total_tokens != 0) {
        std::vector<std::string> parts;
        if (f.usage.prompt_tokens) parts.push_back(fmt::format("{} in", *f.usage.prompt_tokens));
        if (f.usage.completion_tokens) parts.push_back(fmt::format("{} out", *f.usage.completion_tokens));
        parts.push_back(fmt::format("{} total", *f.usage.total_tokens));
        s += render::kv_text("Tokens", fmt::format("{}", fmt::join(parts, " / ")));
    }
    // Only the server's timings: a time taken here would hold the user's own
    // wait at a tool question.
    if (f.llm_turns != 0 && f.llm_responses == 0)
        s += render::kv_text("LLM Time", fmt::format("time not reported ({} response{})", f.llm_turns,
                                                     f.llm_turns == 1 ? "" : "s"));
    else if (f.llm_responses != 0)
        s += render::kv_text("LLM Time", fmt::format("{} total / {} avg / {} responses{}", duration_text(f.llm_total_ms),
                                                     duration_text(f.llm_average_ms), f.llm_responses,
                                                     f.llm_turns > f.llm_responses
                                                         ? fmt::format(" ({} not timed)", f.llm_turns - f.llm_responses)
                                                         : ""));
    // The search limits are shown only when there are collections to search, and the row is
    // dropped when none of the three is set.
    if (!f.collections.empty()) {
        std::vector<std::string> parts;
        if (f.max_snippets) parts.push_back(fmt::format("max {} snippets", *f.max_snippets));
        if (f.min_score) parts.push_back(fmt::format("min score {}", text::plain_number(*f.min_score)));
        if (!f.search_fields.empty()) parts.push_back(fmt::format("fields: {}", fmt::join(f.search_fields, ",")));
        if (!parts.empty()) s += render::kv_text("RAG", clean(fmt::format("{}", fmt::join(parts, " / "))));
    }
    return s;
}

// Masks the password inside a URL before it is shown; config_view_text sends both of its URLs
// through here.
std::string shown_url(std::string_view u) { return clean(text::mask_url_password(u)); }

std::string home_files_text() {
    auto home = config::vesk_home_dir();
    if (!home) return "(no client home: settings are not saved)";
    // Shortened to "~" under the user's own home, as one would type it.
    std::string shown = home->string();
    if (auto user = config::user_home_dir()) {
        // Trailing slashes go first, so that adding exactly one "/" below makes a correct prefix
        // whether or not the path came with one.
        auto prefix = user->string();
        while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
        // The "/" in the test keeps a neighbour apart: with the home "/home/u", "/home/u/.x"
        // becomes "~/.x", but "/home/u2/.x" stays whole. A path equal to the user's home is not
        // shortened either.
        if (shown.starts_with(prefix + "/")) shown = "~" + shown.substr(prefix.size());
    }
    while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
    return clean(fmt::format("{0}/config.toml \u00b7 {0}/.permissions/", shown));
}

// `debug` and `thinking` are passed separately because the callers read them from the agent, not
// from the configuration. The result is only text; cmd_config prints it.
std::string config_view_text(const config::Config& c, bool debug, bool thinking, size_t w) {
    std::string s = render::separator_labeled_text("Configuration", w);
    s += render::section_text("Agent");
    s += render::kv_desc_text("Profile", clean(c.profile), "credentials profile");
    // An active agent with an empty name is treated as no agent.
    if (c.active_agent_name && !c.active_agent_name->empty())
        s += render::kv_text("Agent", fmt::format("{}{}{}  {}", colors::purple(), clean(*c.active_agent_name), reset,
                                                  paint(dim, "(active profile)")));
    else
        s += render::kv_text("Agent", paint(dim, "(none - use /agents to create)"));
    s += render::section_text("Chat");
    s += render::kv_text("Model", paint(yellow, clean(c.llm_model)));
    s += render::kv_text("Provider", paint(yellow, clean(c.llm_provider)));
    s += render::kv_text("Debug", on_off_upper(debug));
    s += render::kv_text("Thinking", on_off_upper(thinking));
    s += render::kv_text("Tovra URL", shown_url(c.tovra_url));
    if (c.ws_url) s += render::kv_text("WS URL", shown_url(*c.ws_url));
    s += render::kv_text("Collections", c.collections.empty()
                                            ? paint(dim, "(none)")
                                            : clean(fmt::format("{}", fmt::join(c.collections, ", "))));
    s += render::kv_text("Max rounds", fmt::format("{}", c.max_tool_rounds));
    s += render::kv_text("Max context", fmt::format("{}", c.max_context_messages));
    s += render::kv_text("Shell exec", on_off_upper(c.system_tools.enabled));
    s += render::section_text("Daemon");
    s += render::kv_text("Enabled", on_off_upper(c.daemon_enabled));
    s += render::kv_text("Tick", fmt::format("{}s", c.daemon_tick_secs));
    s += fmt::format("\n  {}\n", paint(dim, home_files_text()));
    s += render::separator_text(w);
    s += "\n";
    return s;
}

// The order of the rows is a contract with edit_setting, which switches on the chosen position:
// "Agent profile" is 0 and "Back" is 10. A row added, removed or moved here needs the same change
// there.
std::vector<std::string> config_menu_items(const config::Config& c, bool debug, bool thinking) {
    auto dimmed = [](std::string_view v) { return paint(dim, fmt::format("({})", v)); };
    return {
        fmt::format("Agent profile  {}", paint(dim, "(use /agents to manage)")),
        fmt::format("Model  {}", dimmed(clean(c.llm_model))),
        fmt::format("Provider  {}", dimmed(clean(c.llm_provider))),
        fmt::format("Max rounds  {}", dimmed(fmt::format("{}", c.max_tool_rounds))),
        fmt::format("Max context  {}", dimmed(fmt::format("{}", c.max_context_messages))),
        fmt::format("Shell exec  ({})", on_off_lower(c.system_tools.enabled)),
        fmt::format("Daemon  ({})", on_off_lower(c.daemon_enabled)),
        fmt::format("Daemon tick  {}", dimmed(fmt::format("{}s", c.daemon_tick_secs))),
        fmt::format("Debug mode  ({})", on_off_lower(debug)),
        fmt::format("Thinking  ({})", on_off_lower(thinking)),
        "Back",
    };
}

std::string tool_detail_text(const ToolItem& item, size_t w) {
    std::string upper = item.source;
    // The cast to unsigned char is needed because std::toupper has undefined behaviour for
    // negative values, which a plain char can hold for non-ASCII bytes.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto name = clean(item.name);
    std::string_view color = item.source == "server" ? magenta : item.source == "client" ? cyan : blue;
    std::string s = "\n" + render::separator_labeled_text(fmt::format("{} {}", upper, name), w) + "\n";
    s += fmt::format("  {}  {}\n", paint(color, name), paint(dim, fmt::format("[{}]", item.source)));
    s += fmt::format("  {}\n", clean(item.description));
    // Null when there is no such member; the whole parameter block is then left out. The
    // `required` list is looked up next to it, not inside the properties.
    const Json* properties = api::fields::member(item.parameters, "properties");
    if (properties && properties->is_object()) {
        std::vector<std::string> required;
        // Entries that are not strings are skipped, since get<std::string> would throw on them.
        if (const Json* r = api::fields::member(item.parameters, "required"); r && r->is_array())
            for (const auto& name : *r)
                if (name.is_string()) required.push_back(name.get<std::string>());
        s += fmt::format("\n  {}\n", paint(dim, "Parameters:"));
        for (const auto& [key, prop] : properties->items()) {  // ascending key order
            // A required parameter gets a star after its name: with "path" in `required`, the row
            // starts with "path*". Names in `required` that have no property are not shown.
            bool req = std::find(required.begin(), required.end(), key) != required.end();
            // A property without a type text is shown as "any", and one without a description just
            // ends after the type.
            auto type = api::fields::text_of(prop, "type").value_or("any");
            auto desc = api::fields::text_of(prop, "description").value_or("");
            s += fmt::format("    {}{}  {}  {}\n", paint(yellow, clean(key)), req ? paint(yellow, "*") : "",
                             paint(dim, clean(type)), clean(desc));
        }
    }
    s += "\n" + render::separator_text(w);
    return s;
}

// --- Commands -------------------------------------------------------------------------

void cmd_models_interactive(CliAgent& agent) {
    // A copy taken once, so the list, the highlighted row and the "Already using" test all work
    // from the same provider and model.
    auto cfg = agent.config();
    render::loading("Fetching models...");
    std::vector<std::string> models;
    try {
        models = agent.list_models(cfg.llm_provider);
    } catch (const std::exception& e) {
        // The loading notice has to go before anything else is printed, on this path as on the
        // successful one.
        render::loading_clear();
        out(error_line(e));
        return;
    }
    render::loading_clear();
    if (models.empty()) {
        out(fmt::format("No models found for provider '{}'.\n", clean(cfg.llm_provider)));
        return;
    }
    out(fmt::format("  Current model: {}  {}\n", paint(yellow, clean(cfg.llm_model)),
                    paint(dim, fmt::format("(provider: {})", clean(cfg.llm_provider)))));
    // Rows are built in the order of `models`, so the picked index can be used on `models`
    // directly.
    std::vector<std::string> items;
    for (const auto& m : models) items.push_back(pick_rows::model_row(m, cfg.llm_model));
    auto current = std::find(models.begin(), models.end(), cfg.llm_model);
    // When the current model is not in the provider's list, the highlight starts on the first row.
    size_t initial = current == models.end() ? 0 : static_cast<size_t>(current - models.begin());
    auto choice = pick(fmt::format("Select model ({})", clean(cfg.llm_provider)), std::move(items), initial);
    if (!choice) return cancelled();
    const auto& name = models[*choice];
    // Leaves before choose_model, so picking the current model changes neither the session nor the
    // saved configuration.
    if (name == cfg.llm_model) return line(dim, fmt::format("Already using {}.", clean(name)));
    try {
        choose_model(agent, name);
        out(fmt::format("Model set to {} (new session will be created)\n", paint(yellow, clean(name))));
    } catch (const std::exception& e) {
        out(error_line(e));
    }
}

void cmd_providers_interactive(CliAgent& agent) {
    auto cfg = agent.config();
    out(fmt::format("  Current provider: {}  {}\n", paint(yellow, clean(cfg.llm_provider)),
                    paint(dim, fmt::format("(model: {})", clean(cfg.llm_model)))));
    auto choices = provider_choices(agent);
    std::vector<std::string> items;
    // Stays 0 when the configured provider is not one of the picker's.
    size_t initial = 0;
    for (size_t i = 0; i < choices.size(); ++i) {
        const auto& c = choices[i];
        bool active = c.id == cfg.llm_provider;
        items.push_back(pick_rows::provider_row(c.id, c.label, c.status.status, c.status.detail, active));
        if (c.id == cfg.llm_provider) initial = i;
    }
    auto choice = pick("Select provider", std::move(items), initial);
    if (!choice) return cancelled();
    // A reference into `choices`, which lives until the end of the command; the agent's own
    // configuration may change meanwhile without affecting it.
    const auto& id = choices[*choice].id;
    if (id == cfg.llm_provider) return line(dim, fmt::format("Already using {}.", id));
    try {
        choose_provider(agent, id);
        out(fmt::format("Provider set to {} (new chat will be created)\n", paint(yellow, id)));
    } catch (const std::exception& e) {
        out(error_line(e));
    }
}

namespace {

// "/model <name>" and "/provider <name>": sent as typed, no list consulted.
void set_directly(CliAgent& agent, std::string_view what, std::string_view name,
                  void (*choose)(CliAgent&, const std::string&)) {
    // `choose` is choose_model or choose_provider, so a typed name is saved in the same way as a
    // picked one. Unlike the pick lists, this does not stop when the name is already the current
    // one.
    try {
        choose(agent, std::string(name));
        out(fmt::format("{} set to {} (new chat will be created)\n", what, paint(yellow, clean(name))));
    } catch (const std::exception& e) {
        out(error_line(e));
    }
}

// A switch's value as the server takes it ("on", "off" and their kin).
std::optional<bool> switch_value(std::string_view value) {
    // Case does not matter ("ON" is on), but blanks are not trimmed. Any other word gives no
    // value, which change_setting takes to mean that there is no switch to set.
    auto word = text::to_lower_ascii(value);
    for (auto on : {"on", "true", "yes", "1"})
        if (word == on) return true;
    for (auto off : {"off", "false", "no", "0"})
        if (word == off) return false;
    return std::nullopt;
}

// Where the session keeps each switch, and the config.toml key the next
// start reads it from (none: the environment only).
struct Switch {
    // Points into the configuration given to switch_of, so it must not outlive that object;
    // change_setting uses it only inside the update_config callback.
    bool* field;
    std::optional<std::string_view> file_key;
};
// Gives nothing for a key that is not a switch; change_setting relies on this to pass over other
// keys.
std::optional<Switch> switch_of(config::Config& c, std::string_view key) {
    if (key == "system-tools") return Switch{&c.system_tools.enabled, "system_tools"};
    if (key == "vendor-apis") return Switch{&c.system_tools.vendor_apis_enabled, std::nullopt};
    if (key == "local-vendor-tools") return Switch{&c.system_tools.local_vendor_tools_enabled, std::nullopt};
    if (key == "daemon") return Switch{&c.daemon_enabled, "daemon_enabled"};
    return std::nullopt;
}

// A tool's level, or the default level ("default allow"), taken into the
// session's set; false when the value names no level.
bool keep_level(CliAgent& agent, std::string_view value) {
    // Needs exactly two words, such as "default allow"; one word or three return false and leave
    // the session's levels as they are. Because "default" is tested first, a tool of that very
    // name cannot be given a level here.
    auto words = text::split_whitespace(value);
    if (words.size() != 2) return false;
    auto level = config::permission_level_from_str_lenient(words[1]);
    if (!level) return false;
    if (words[0] == "default")
        agent.set_session_default_permission(*level);
    else
        agent.set_session_tool_permission(words[0], *level);
    // Tells change_setting that the set has changed and should be saved.
    return true;
}

std::optional<std::string> save_value(const CliAgent& agent, std::string_view key,
                                      const config::Config::LocalValue& value) {
    // A failure is returned as text instead of thrown, because the session already has the new
    // value by now; the caller reports success and this message side by side.
    try {
        config::Config::save_local_value(agent.config().profile, key, value);
    } catch (const VeskError& e) {
        return fmt::format("Failed to save settings: {}", e.what());
    }
    return std::nullopt;
}

// The /set key of a setting config.toml names otherwise; any other key as it is.
std::string_view set_key(std::string_view key) {
    // "max_tool_rounds" becomes "max-rounds", while "max-rounds" finds no entry and comes back
    // unchanged. In that second case the result is a view of the caller's text, so that text must
    // outlive it.
    static constexpr std::pair<std::string_view, std::string_view> FILE_NAMES[] = {
        {"llm_model", "model"},
        {"llm_provider", "provider"},
        {"max_tool_rounds", "max-rounds"},
        {"max_context_messages", "max-context"},
        {"system_tools", "system-tools"},
        {"daemon_enabled", "daemon"},
        {"daemon_tick_secs", "daemon-tick"},
        {"system_prompt", "system-prompt"},
    };
    for (auto [file_name, set_name] : FILE_NAMES)
        if (key == file_name) return set_name;
    return key;
}

}  // namespace

bool known_setting(std::string_view key) {
    // Holds the /set spelling only; file spellings are accepted because the key goes through
    // set_key before the search.
    static constexpr std::string_view KEYS[] = {
        "perm",        "confirm",       "model",        "provider",    "name",      "max-rounds",
        "max-context", "system-tools",  "vendor-apis",  "local-vendor-tools",       "daemon",
        "daemon-tick", "system-prompt", "max-snippets", "min-score",   "search-fields",
    };
    key = set_key(key);
    // A provider's API key and the like are the server's to name.
    return std::ranges::find(KEYS, key) != std::end(KEYS) || config::is_secret_setting(key);
}

// Applies a setting in steps: the agent's setter, then the session's own copy where this function
// keeps one, then the file. A throw from the setter skips the rest. A failed save does not undo
// the change; it is reported in `not_saved`.
SettingChange change_setting(CliAgent& agent, std::string_view typed_key, std::string_view value) {
    const auto key = set_key(typed_key);
    SettingChange change{agent.set_config_value(key, value), std::nullopt};
    if (key == "perm" || key == "confirm") {
        // Saved only when the value really named a level; otherwise `not_saved` stays empty and
        // the setter's text is the whole answer.
        if (keep_level(agent, value)) change.not_saved = permissions::save_levels(agent);
        return change;
    }
    if (key == "daemon-tick") {
        auto secs = text::parse_unsigned(value);
        // A value that is not an unsigned number leaves both the session's tick and the file
        // untouched.
        if (!secs) return change;
        agent.update_config([&](config::Config& c) { c.daemon_tick_secs = *secs; });
        change.not_saved = save_value(agent, "daemon_tick_secs", *secs);
        return change;
    }
    if (key == "system-prompt") {
        agent.update_config([&](config::Config& c) {
            // An empty value clears the session's prompt altogether, while the file is given the
            // empty text.
            c.system_prompt = value.empty() ? std::nullopt : std::optional<std::string>(value);
        });
        change.not_saved = save_value(agent, "system_prompt", std::string(value));
        return change;
    }
    // Every remaining key gets here, switch or not. "max-rounds 1" reads as on, but switch_of
    // knows no such switch, so nothing is changed or saved by this part.
    auto on = switch_value(value);
    std::optional<std::string_view> file_key;
    if (on) {
        agent.update_config([&](config::Config& c) {
            if (auto s = switch_of(c, key)) {
                *s->field = *on;
                // Carried out of the callback so that the file is written after the update, not
                // during it.
                file_key = s->file_key;
            }
        });
    }
    // `file_key` is set only when `on` holds a value, so the dereference is valid. "vendor-apis"
    // has no file key and changes the session alone.
    if (file_key) change.not_saved = save_value(agent, *file_key, *on);
    return change;
}

void cmd_set_model(CliAgent& agent, std::string_view name) { set_directly(agent, "Model", name, choose_model); }
void cmd_set_provider(CliAgent& agent, std::string_view id) { set_directly(agent, "Provider", id, choose_provider); }

void print_set_result(CliAgent& agent, std::string_view key, std::string_view value) {
    try {
        auto change = change_setting(agent, key, value);
        // Both lines can appear: the setting is in force for this session even when the red line
        // says that it was not saved.
        out(paint(green, fmt::format("Set {}", clean(change.said))) + "\n");
        if (change.not_saved) out(paint(red, clean(*change.not_saved)) + "\n");
    } catch (const VeskError& e) {
        // The setter's refusals are written to be read as they stand ("invalid
        // number", "min-score must be …"); only other kinds keep their label.
        auto said = e.kind() == VeskError::Kind::Agent ? e.text() : std::string(e.what());
        out(paint(red, fmt::format("Error: {}", clean(said))) + "\n");
        // The usage is for a key nobody knows; a bad value for a known key gets just its message.
        if (!known_setting(key)) out(fmt::format("{}\n", fmt::join(SET_USAGE, "\n")));
    } catch (const std::exception& e) {
        out(paint(red, fmt::format("Error: {}", clean(e.what()))) + "\n");
    }
}

namespace {

// A number prompt of the /config editor, pre-filled with the current value.
std::optional<uint64_t> ask_number(const pick_rows::NumberCheck& check, uint64_t current) {
    try {
        auto typed = term::input({.title = std::string(check.title),
                                  .allow_empty = true,  // the check explains what an empty answer lacks
                                  .initial_text = fmt::format("{}", current),
                                  .validate = [&](const std::string& t) { return pick_rows::check_number(check, t); },
                                  .theme = &term::colorful_theme()});
        if (!typed) return std::nullopt;
        // The prompt returns text, so the number is read from it again. A cancelled prompt, a
        // terminal error and a text that does not parse all give no value, and edit_setting then
        // leaves without a change.
        return pick_rows::parse_u32(*typed);
    } catch (const term::TermError&) {
        return std::nullopt;
    }
}

std::optional<bool> ask_switch(std::string title, bool current) {
    // The highlight starts on the present state: row 0 is "on", row 1 is "off". Pressing on
    // without moving therefore yields the same value, which edit_setting reports as no change.
    auto choice = pick(std::move(title), {"on", "off"}, current ? 0 : 1);
    if (!choice) return std::nullopt;
    return *choice == 0;
}

// Handles one edit per call. The numbers and switches only fill `key`, `value` and `same`, then
// fall out of the switch to the shared end; the other rows do their work in place and return.
void edit_setting(CliAgent& agent, const std::function<void(CliAgent&)>& agent_browser) {
    auto cfg = agent.config();
    bool debug = agent.is_debug();
    bool thinking = agent.show_thinking();
    auto item = pick("Setting", config_menu_items(cfg, debug, thinking));
    if (!item) return;
    std::string key, value;
    bool same = false;
    // Returns false when the prompt gave no number, with `key` and `value` still empty, so the
    // caller must leave at once.
    auto number = [&](const pick_rows::NumberCheck& check, uint64_t current, std::string_view k) {
        auto n = ask_number(check, current);
        if (!n) return false;
        key = k;
        value = fmt::format("{}", *n);
        same = *n == current;
        return true;
    };
    auto toggle = [&](std::string_view title, bool current, std::string_view k) {
        auto on = ask_switch(std::string(title), current);
        if (!on) return false;
        key = k;
        // These words must be ones that switch_value understands, as the value travels on as text
        // through change_setting.
        value = *on ? "on" : "off";
        same = *on == current;
        return true;
    };
    // The case numbers are row positions in config_menu_items, so the two have to be kept in step.
    switch (*item) {
        case 0:
            line(dim, "Use /agents to create, edit, or switch agent profiles.");
            // The callback is optional; calling an empty std::function would throw
            // std::bad_function_call.
            if (agent_browser) agent_browser(agent);
            return;
        case 1:
            return cmd_models_interactive(agent);
        case 2:
            return cmd_providers_interactive(agent);
        case 3:
            if (!number(pick_rows::MAX_ROUNDS, cfg.max_tool_rounds, "max-rounds")) return;
            break;
        case 4:
            if (!number(pick_rows::MAX_CONTEXT, cfg.max_context_messages, "max-context")) return;
            break;
        case 5:
            if (!toggle("Shell exec", cfg.system_tools.enabled, "system-tools")) return;
            break;
        case 6:
            if (!toggle("Daemon", cfg.daemon_enabled, "daemon")) return;
            break;
        case 7:
            if (!number(pick_rows::DAEMON_TICK, cfg.daemon_tick_secs, "daemon-tick")) return;
            break;
        case 8: {
            // Debug and thinking flip at once, without a question, and do not pass through
            // change_setting, so neither reaches the saving done there.
            bool on = repl::toggle_debug_mode_with_logging(agent);
            out(fmt::format("Debug mode: {}\n  {}\n", paint(yellow, on ? "ON" : "OFF"),
                            paint(dim, fmt::format("log level: {}", on ? "DEBUG" : "INFO"))));
            return;
        }
        case 9:
            out(fmt::format("Show thinking: {}\n", paint(yellow, agent.toggle_show_thinking() ? "ON" : "OFF")));
            return;
        default:
            return;  // Back
    }
    // An unchanged value ends here, with no call to the agent's setter and no write to the file.
    if (same) return line(dim, "No change.");
    print_set_result(agent, key, value);
}

}  // namespace

void cmd_config(CliAgent& agent, const std::function<void(CliAgent&)>& agent_browser) {
    auto cfg = agent.config();
    bool debug = agent.is_debug();
    bool thinking = agent.show_thinking();
    out(config_view_text(cfg, debug, thinking, view_width()));
    auto action = pick("Action", {"Edit a setting", "Back"});
    // `action` is an optional, and an empty one differs from 0 as well, so this one test covers
    // both "Back" and a cancelled list.
    if (action != 0u) return;
    // The editor reads the configuration again for itself, so its menu does not depend on the copy
    // printed above.
    edit_setting(agent, agent_browser);
}

void cmd_status(CliAgent& agent) {
    size_t w = view_width();
    auto chat_id = agent.chat_id();
    // A title is asked for only when a chat is current, so one left in the agent cannot appear
    // without its chat.
    auto title = chat_id ? agent.chat_title() : std::nullopt;
    auto cfg = agent.config();
    // The panel and the rows below it read one state: the server is
    // connected when it answers now, whether or not a chat is current.
    const bool reachable = agent.fetch_tovra_config_public().has_value();
    out(display::render_status_panel({cfg, chat_id, title, reachable, agent.active_transport(), w}));
    out(render::separator_labeled_text("Status", w));
    StatusFacts f;
    f.tovra_reachable = reachable;
    f.chat_id = chat_id;
    f.chat_title = title;
    f.tools = agent.list_tools().size();
    f.daemon = cfg.daemon_enabled;
    // Says only that a URL is set; no connection is tried, hence "configured" in the row.
    f.websocket = cfg.ws_url.has_value();
    f.usage = agent.session_usage();
    auto stats = agent.session_execution_stats();
    // `count` covers the responses that came with a time and `turns` all of them; status_rows_text
    // shows the difference as "not timed".
    f.llm_total_ms = stats.total_ms;
    f.llm_average_ms = stats.average_ms;
    f.llm_responses = stats.count;
    f.llm_turns = stats.turns;
    f.collections = cfg.collections;
    f.max_snippets = cfg.max_snippets;
    f.min_score = cfg.min_score;
    f.search_fields = cfg.search_fields;
    out(status_rows_text(f) + render::separator_text(w));
}

void cmd_tools(CliAgent& agent) {
    auto cat = gather_tools(agent);
    // Only a notice: the command goes on with the tools that the other sources gave.
    if (cat.server_error) line(dim, fmt::format("Could not fetch server tools: {}", clean(*cat.server_error)));
    auto is_server = [](const ToolItem& t) { return t.source == "server"; };
    size_t server = std::count_if(cat.items.begin(), cat.items.end(), is_server);
    // Whatever is not from the server counts as client here, stored functions included: 10 items
    // with 6 from the server show "Client (4 - local)".
    size_t local = cat.items.size() - server;
    auto scope_choice = pick("Tools", {fmt::format("All ({} tools)", cat.items.size()),
                                       fmt::format("Server ({} - Tovra)", server),
                                       fmt::format("Client ({} - local)", local)});
    if (!scope_choice) return;
    // In the order of the three rows offered above, because the picked position is the index into
    // this array.
    static constexpr std::array<std::pair<pick_rows::ToolScope, std::string_view>, 3> scopes{
        {{pick_rows::ToolScope::All, "All tools"},
         {pick_rows::ToolScope::Server, "Server tools"},
         {pick_rows::ToolScope::Client, "Client tools"}}};
    auto [scope, scope_name] = scopes[*scope_choice];
    // Holds pointers into `cat.items`, which must not grow or be reordered from here on. `rows` is
    // built in the same order, so the chosen row number also finds the tool.
    std::vector<const ToolItem*> shown;
    for (const auto& t : cat.items)
        if (pick_rows::in_scope(scope, t.source)) shown.push_back(&t);
    // Checked before the search list opens, so that it is never shown without rows.
    if (shown.empty()) return line(dim, "No tools in this category.");
    std::vector<std::string> rows;
    for (const auto* t : shown) rows.push_back(pick_rows::tool_row(t->source, t->name, t->description));
    std::optional<size_t> chosen;
    try {
        chosen = term::fuzzy_select({.title = fmt::format("{} - type to search", scope_name),
                                     .items = std::move(rows),
                                     .initial = 0,
                                     .max_rows = 20});
    } catch (const term::TermError&) {
        return;
    }
    if (!chosen) return;
    out(tool_detail_text(*shown[*chosen], view_width()));
}

}  // namespace vesk::cli::settings
