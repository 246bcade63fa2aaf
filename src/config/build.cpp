/*
 * Supplies the build-time settings and asks the environment anew on each resolve, so nothing is
 * cached here. Most getters pass the same build value as candidate and fallback, so a blank one is
 * still returned; log_level falls back to "error" and version ignores the environment.
 */
#include "config/build.hpp"

#include "build_values.hpp"
#include "config/core.hpp"
#include "text.hpp"

namespace vesk::config::build {

std::string resolve(const char* env_name, std::optional<std::string> build_value, std::string fallback) {
    if (auto v = env_nonblank(env_name)) return *v;
    if (build_value && !text::trim(*build_value).empty()) return *build_value;
    return fallback;
}

std::string auth0_domain() {
    return resolve("AUTH0_DOMAIN", build_values::auth0_domain, build_values::auth0_domain);
}
std::string auth0_client_id() {
    return resolve("AUTH0_CLIENT_ID", build_values::auth0_client_id, build_values::auth0_client_id);
}
std::string app_url() { return resolve("APP_URL", build_values::app_url, build_values::app_url); }
std::string log_level() { return resolve("LOG_LEVEL", build_values::log_level, "error"); }
std::string release_url() {
    return resolve("VESK_RELEASE_URL", build_values::release_url, build_values::release_url);
}
std::string status_url() {
    return resolve("VESK_STATUS_URL", build_values::status_url, build_values::status_url);
}
std::string version() { return build_values::version; }

bool auth0_is_placeholder() {
    const auto domain = auth0_domain();
    std::string_view host = domain;
    if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    while (host.ends_with('.')) host.remove_suffix(1);
    // The dot in the suffix keeps a name such as "notinvalid" from matching.
    return host == "invalid" || host.ends_with(".invalid");
}

}  // namespace vesk::config::build
