#include "start_sequence.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "api/client.hpp"
#include "auth.hpp"
#include "config/build.hpp"
#include "config/core.hpp"
#include "config/local.hpp"
#include "device_flow.hpp"
#include "diag.hpp"
#include "discovery.hpp"
#include "error.hpp"
#include "version_check.hpp"

namespace vesk::startup {

namespace {

void err(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

config::Config session_config(const StartOptions& opts) {
    auto cfg = config::Config::make_new("", "");
    cfg.profile = opts.profile;
    // Layered even without a readable config.toml, so the environment applies.
    cfg.apply_local_config(config::Config::load_local_config(opts.profile).value_or(config::LocalConfig{}));
    if (opts.model) cfg.llm_model = *opts.model;
    if (opts.provider) cfg.llm_provider = *opts.provider;
    return cfg;
}

std::string sign_in() {
    err("Authentication required. Starting login...\n");
    auto domain = config::build::auth0_domain();
    auto client_id = config::build::auth0_client_id();
    device_flow::DeviceCodeResponse code;
    try {
        code = device_flow::request_device_code(domain, client_id);
    } catch (const std::exception& e) {
        throw StartError(fmt::format("Device code request failed: {}", e.what()));
    }
    err(fmt::format("\n  \x1b[1mYour code:  {}\x1b[0m\n  Open: {}\n\n", code.user_code, code.verification_uri));
    device_flow::open_browser(code.verification_uri_complete);
    try {
        return device_flow::poll_for_token(domain, client_id, code.device_code, code.interval, code.expires_in)
            .access_token;
    } catch (const std::exception& e) {
        throw StartError(fmt::format("Auth failed: {}", e.what()));
    }
}

std::string choose_server(const std::string& app_url, const std::string& identity) {
    if (auto direct = config::env_var("VESK_API_URL"); direct && !direct->empty()) {
        err(fmt::format("Connecting to {} (VESK_API_URL)...\n", *direct));
        return *direct;
    }
    return discovery::discover_and_pick_server(app_url, identity).address;
}

void exchange_and_check(const api::VeskClient& client, const std::string& identity) {
    api::LoginResponse answer;
    try {
        answer = client.login(identity);
    } catch (const VeskError& e) {
        if (auth::is_transient_login_error(e.what()))
            err(fmt::format("\n  \x1b[33m\u26a0  Tovra backend is unreachable\x1b[0m\n\n"
                            "  The service may be starting up, deploying, or temporarily down.\n"
                            "  Check {} or try again in a few minutes.\n",
                            config::build::status_url()));
        else
            err(fmt::format("Login failed: {}\n", e.what()));
        throw ExitStatus{1};
    }
    try {
        auth::check_account_status(answer, auth::StderrPlain{});
    } catch (const VeskError& e) {
        err(fmt::format("\n  {}\n", e.what()));
        throw ExitStatus{1};
    }
    if (answer.token) client.set_token(*answer.token);
}

}  // namespace

int run_login_command(const std::string& profile) {
    std::fputs(fmt::format("tovra-vesk-cli login (profile: {})\n\n", profile).c_str(), stdout);
    std::fflush(stdout);
    auto url = config::Config::load_local_string(profile, "vesk_api_url");
    if (!url) {
        std::fputs("No vesk server configured. Run tovra-vesk-cli to discover and connect.\n", stderr);
        return 1;
    }
    api::VeskClient client(*url);
    auth::full_login(client, auth::StdoutPlain{});
    std::fputs(fmt::format("Authenticated to profile '{}'.\nRun with: tovra-vesk-cli --profile {}\n", profile, profile)
                   .c_str(),
               stdout);
    return 0;
}

void run_start(const StartOptions& opts) {
    auto cfg = session_config(opts);
    auto app_url = config::build::app_url();
    auto identity = sign_in();
    auto server = choose_server(app_url, identity);
    api::VeskClient client(server);
    exchange_and_check(client, identity);
    cfg.ensure_local_config();
    if (!opts.full_screen) version_check::spawn_version_check();

    if (opts.message) throw StartError("one-shot mode needs the session layer, which this build does not have yet");

    if (cfg.llm_provider.empty())
        err("\n\x1b[33mWarning: No LLM provider configured.\x1b[0m\n"
            "Set one with: /provider <name>  (e.g. /provider anthropic)\n\n");
    else if (cfg.llm_model.empty())
        err(fmt::format("\n\x1b[33mWarning: Provider '{}' is set but no model selected.\x1b[0m\n"
                        "Set one with: /model <name>  (e.g. /model claude-sonnet-4-20250514)\n\n",
                        cfg.llm_provider));
    diag::debug(fmt::format("connecting to vesk server at {} with {} provider (model: {})", server, cfg.llm_provider,
                            cfg.llm_model));
}

}  // namespace vesk::startup
