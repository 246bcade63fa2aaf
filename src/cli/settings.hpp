// cli/settings.hpp — the shell's settings commands: the model and provider
// pickers with their direct forms, the /config view and its one-edit menu,
// /status and the /tools browser. Each operation (choosing a model, gathering
// the tool catalogue, the provider statuses) lives apart from the printing,
// so the full-screen view can use the same operations with its own drawing.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pick_rows.hpp"
#include "config/core.hpp"
#include "record.hpp"
#include "stream_types.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::settings {

// --- Operations -------------------------------------------------------------------

// Sets the model (the provider) on the server, then saves it into the active
// profile's table of config.toml, so the next start with that profile begins
// with it. Throws VeskError when the server refuses; nothing is saved then.
void choose_model(CliAgent& agent, const std::string& name);
void choose_provider(CliAgent& agent, const std::string& id);

// The one way either view changes a setting by name ("/set", the /config
// editors, a tool's level under "perm"): the server first (a refusal throws
// VeskError and changes nothing), then the session's copy, then the local
// file the next start reads it from, so the change outlives a restart: a
// level goes to the permission files; the system-tools and daemon switches,
// the daemon tick and the system prompt to the active profile's table of
// config.toml. What the server's configuration answer carries (rounds,
// context) needs no file; model and provider are saved by their pickers.
// A key may also be given by the name config.toml (and .env.example) use
// for it, e.g. max_tool_rounds for max-rounds.
struct SettingChange {
    std::string said;                      // the text to show after "Set "
    std::optional<std::string> not_saved;  // the line saying why no file was written
};
SettingChange change_setting(CliAgent& agent, std::string_view key, std::string_view value);

// The keys "/set" takes and their values, as the bare "/set" lists them
// (each line without its line feed).
inline constexpr std::string_view SET_USAGE[] = {
    "Usage: /set <key> <value>", "  perm <tool|default> <allow|confirm|deny>, max-rounds <n>, max-context <n>",
    "  system-tools on/off, daemon on/off, daemon-tick <n>", "  system-prompt <text>",
    "  max-snippets <n>, min-score <0.0-1.0>, search-fields <f1,f2,...>"};
// Whether the client knows `key` as a setting (under either name); a refusal
// of any other key is followed by SET_USAGE.
bool known_setting(std::string_view key);

// The providers the picker offers, in its order, with their key status.
struct ProviderChoice {
    std::string id;
    std::string label;
    pick_rows::ProviderStatus status;
};
// Without the database's public configuration every status is "unknown".
std::vector<ProviderChoice> provider_choices(const CliAgent& agent);

// One entry of the tool browser.
struct ToolItem {
    std::string name;
    std::string description;
    Json parameters;     // the schema; null when there is none
    std::string source;  // "server", "function" or "client"
};
struct ToolCatalogue {
    std::vector<ToolItem> items;  // server tools, then stored functions, then client tools
    std::optional<std::string> server_error;
};
// Every tool the agent can reach; each stored function is listed once.
ToolCatalogue gather_tools(const CliAgent& agent);

// --- Texts --------------------------------------------------------------------------

// What /status shows besides the panel.
struct StatusFacts {
    bool tovra_reachable = false;
    std::optional<std::string> chat_id;
    std::optional<std::string> chat_title;
    size_t tools = 0;
    bool daemon = false;
    bool websocket = false;
    TokenUsage usage;
    uint64_t llm_total_ms = 0;
    uint64_t llm_average_ms = 0;
    uint32_t llm_responses = 0;  // the answers the server timed
    uint32_t llm_turns = 0;      // every answer
    std::vector<std::string> collections;
    std::optional<uint64_t> max_snippets;
    std::optional<double> min_score;
    std::vector<std::string> search_fields;
};
// The rows under the "Status" rule (key/value rows, the closing rule not included).
std::string status_rows_text(const StatusFacts& facts);
// "{}ms" below a second, else seconds with one decimal.
std::string duration_text(uint64_t ms);

// Where the client home keeps the settings ("~/.tovra_client/config.toml ·
// ~/.tovra_client/.permissions/"), as TOVRA_CLIENT_HOME places it.
std::string home_files_text();
// The /config view, up to and including the empty line after its rule.
std::string config_view_text(const config::Config& cfg, bool debug, bool thinking, size_t width);
// The eleven items of the "Setting" menu, "Back" last.
std::vector<std::string> config_menu_items(const config::Config& cfg, bool debug, bool thinking);

// The chosen tool: heading, description and its parameters.
std::string tool_detail_text(const ToolItem& item, size_t width);

// A URL as it may be shown: a password in it is masked.
std::string shown_url(std::string_view url);

// --- Commands (print their outcome; never throw) -----------------------------------

void cmd_models_interactive(CliAgent& agent);
void cmd_providers_interactive(CliAgent& agent);
void cmd_set_model(CliAgent& agent, std::string_view name);
void cmd_set_provider(CliAgent& agent, std::string_view id);
// `agent_browser` runs for the "Agent profile" item when the shell has one.
void cmd_config(CliAgent& agent, const std::function<void(CliAgent&)>& agent_browser = {});
void cmd_status(CliAgent& agent);
void cmd_tools(CliAgent& agent);

// "/set <key> <value>" and the /config edits: green "Set …", or red "Error: …".
void print_set_result(CliAgent& agent, std::string_view key, std::string_view value);

}  // namespace vesk::cli::settings
