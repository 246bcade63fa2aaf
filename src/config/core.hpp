// config/core.hpp — the session configuration record, the client home
// directory and environment access.
//
// Layering at start-up, last wins: the built-in defaults of `Config::make_new`,
// the profile's tables of `config.toml` (`default`, then the active profile),
// the environment, the two permission files (which replace the permission set
// when either loads), then the command line's provider and model. The file
// side lives in config/local.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>
#include <sys/types.h>

#include "config/permissions.hpp"
#include "config/system_tools.hpp"
#include "webhooks.hpp"

namespace vesk::config {

// The environment variable's value; none when unset or not valid UTF-8.
std::optional<std::string> env_var(const char* name);
// As env_var, but an empty or blank value counts as unset too.
std::optional<std::string> env_nonblank(const char* name);

// True for "1", "y", "on", "yes" and "true" in any letter case (full Unicode
// lower-casing, no trimming); everything else is false.
bool parse_bool(std::string_view text);

// TOVRA_CLIENT_HOME when set and non-empty, else ~/.tovra_client; none when
// the user's home cannot be determined. Creates nothing.
std::optional<std::filesystem::path> vesk_home_dir();

// The user's home directory (HOME, else the password database).
std::optional<std::filesystem::path> user_home_dir();

// The client home holds the key, the history and the log: for this user
// alone. Directories the client makes there are HOME_DIR_MODE, every file it
// writes there HOME_FILE_MODE (also one that was more open before).
inline constexpr mode_t HOME_DIR_MODE = 0700;
inline constexpr mode_t HOME_FILE_MODE = 0600;

// Creates `dir` (the client home or a directory in it) and its missing
// parents as HOME_DIR_MODE; an existing directory is fine. The default home
// (~/.tovra_client, not one named by TOVRA_CLIENT_HOME) that an older client
// left open to others is closed when it is this user's own directory.
std::error_code make_home_dir(const std::filesystem::path& dir);

inline std::string default_profile() { return "default"; }
inline std::string default_api_host() { return "127.0.0.1"; }

// A retrieval score clamped into [0, 1], with a warning when it had to be
// clamped; not a number gives none (no minimum) instead of passing NaN on.
std::optional<double> validate_min_score(double x);

// Whether a setting's name says its value is a secret (a provider's API key,
// a token): "openai-key", "anthropic_api_key", "webhook-secret", "bot-token".
// Such a value is never shown, logged or kept in the input history in clear.
bool is_secret_setting(std::string_view key);

struct LocalConfig;

// The session's settings. Copies share only the tool settings' file lock.
struct Config {
    std::string tovra_url;  // the database the session works against; source of ws_url
    std::string api_key;    // its key
    std::string llm_provider;
    std::string llm_model;
    std::optional<std::string> system_prompt;
    std::vector<std::string> collections;
    uint16_t api_port = 3100;
    std::string api_host = default_api_host();
    uint64_t max_tool_rounds = 25;
    uint64_t max_context_messages = 50;
    std::optional<std::string> ws_url;  // set: line-mode turns are streamed
    SystemToolsConfig system_tools;
    bool daemon_enabled = false;
    uint64_t daemon_tick_secs = 10;
    Permissions permissions = Permissions::make_default();
    std::string profile = default_profile();
    std::optional<std::string> deployment_id;  // "local" for a local database
    std::optional<std::string> deployment_subdomain;
    std::optional<std::string> active_agent_name;
    std::optional<uint64_t> max_snippets;
    std::optional<double> min_score;  // through validate_min_score on the way in
    std::vector<std::string> search_fields;  // empty: all fields
    std::vector<WebhookConfig> webhooks;
    bool auto_inject_specialists_block = true;

    // The built-in defaults, with the tool settings read from the environment.
    static Config make_new(std::string tovra_url, std::string api_key);

    // Fills ws_url once from tovra_url: https:// → wss://, http:// → ws://,
    // trailing slashes dropped, "/ws" appended. Never recomputed.
    void ensure_ws_url();

    // --- config.toml (config/local.cpp) ---
    // The `default` table merged with the profile's; none when the home is
    // unknown or the file is missing or not valid TOML.
    static std::optional<LocalConfig> load_local_config(std::string_view profile);
    // Environment over profile over what is already set; then the permission
    // files' set, when either loads, replaces `permissions`.
    void apply_local_config(const LocalConfig& local);
    // A string key of the profile's table, else of the `default` table.
    static std::optional<std::string> load_local_string(std::string_view profile, std::string_view key);
    // Sets one string key in the profile's table. Throws VeskError (Config).
    static void save_local_string(std::string_view profile, std::string_view key, std::string_view value);
    // Sets one key in the profile's table to a flag, a whole number or a
    // text, as the readers of that key expect it. Throws VeskError (Config).
    using LocalValue = std::variant<bool, uint64_t, std::string>;
    static void save_local_value(std::string_view profile, std::string_view key, const LocalValue& value);
    // Writes config.toml and the two permission files where they are missing.
    void ensure_local_config() const;
    // Saves the connected deployment and agent into the profile's table; the
    // file is kept 0600 since it may hold the database key. Never throws.
    void save_deployment_to_local_config() const;

    // --- permission files (config/local.cpp) ---
    // The built-in table with local.toml then remote.toml merged over it; none
    // when neither file could be read.
    static std::optional<Permissions> load_permissions();
    // Rewrites both files, local first. Throws VeskError (Config).
    static void save_permissions(const Permissions& permissions);
};

}  // namespace vesk::config
