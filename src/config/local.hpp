// config/local.hpp — the profile file `config.toml` and the two permission files
// under `.permissions` in the client home. Every writer rewrites its file whole
// (temporary file, then rename); a file that exists but cannot be read or is
// not valid TOML is never overwritten, so a typo never costs the user's other
// profiles.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/core.hpp"

namespace vesk::config {

// One merged profile: every setting the file may hold, each unset unless seen.
struct LocalConfig {
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::optional<std::vector<std::string>> collections;
    std::optional<std::string> system_prompt;
    std::optional<uint64_t> max_tool_rounds;
    std::optional<uint64_t> max_context_messages;
    std::optional<bool> system_tools;
    std::optional<std::vector<std::string>> allowed_dirs;
    std::optional<std::vector<std::string>> allowed_commands;
    std::optional<bool> daemon_enabled;  // from `daemon_enabled`, else the older `daemon`
    std::optional<uint64_t> daemon_tick_secs;
    std::optional<bool> auto_inject_specialists_block;
    std::optional<uint16_t> api_port;
    std::optional<std::string> api_host;
    std::optional<Permissions> permissions;
    std::optional<std::string> active_agent_name;
    std::optional<std::string> deployment_id;
    std::optional<std::string> deployment_subdomain;
    std::optional<std::string> tovra_url;
    std::optional<std::string> api_key;
    std::optional<std::vector<WebhookConfig>> webhooks;

    // Sets each field whose key is present with the expected type; everything
    // else keeps its value.
    void merge_from_table(const toml::table& table);

private:
    bool daemon_enabled_seen_ = false;  // `daemon` is read only until this is set
};

// <home>/config.toml; none without a client home.
std::optional<std::filesystem::path> config_file_path();
// <home>/.permissions/local.toml and remote.toml.
std::optional<std::filesystem::path> local_permissions_path();
std::optional<std::filesystem::path> remote_permissions_path();

// Writes provider and/or model (each only when given and non-empty) into the
// `profile` table (created when missing). A choice made under another
// profile goes into that profile's table: written into `default`, it would be
// hidden by the profile's own value at the next start. Never throws; false
// when the file could not be written (or was left alone because it is
// unreadable).
bool update_local_config_fields(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                                std::string_view profile = "default");

}  // namespace vesk::config
