// config/core.hpp — the client home directory and environment access.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace vesk::config
