// config/build.hpp — settings fixed at build time, overridable from the environment.
#pragma once
#include <optional>
#include <string>

namespace vesk::config::build {

// The environment variable when set to a non-blank value (returned as set),
// else the non-blank build value, else the fallback.
std::string resolve(const char* env_name, std::optional<std::string> build_value, std::string fallback);

std::string auth0_domain();     // AUTH0_DOMAIN
std::string auth0_client_id();  // AUTH0_CLIENT_ID
std::string app_url();          // APP_URL
std::string log_level();        // LOG_LEVEL, "error" by default
std::string release_url();      // VESK_RELEASE_URL: base URL of the release host
std::string status_url();       // VESK_STATUS_URL: status page named when the backend is down
std::string version();          // the program's version

// Whether the identity provider is still the build's placeholder (a host in
// the reserved ".invalid" domain): nothing was configured, and signing in
// cannot work.
bool auth0_is_placeholder();

}  // namespace vesk::config::build
