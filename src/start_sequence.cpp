/*
 * Takes a start from sign-in to the one-shot turn or the shell. The identity token from the device
 * flow comes first, because both server discovery and login need it; login then puts the server's
 * token on the client around which the session agent is built. After that the server's settings
 * are fetched, the saved deployment is reconnected and an agent is chosen, each step changing the
 * agent's configuration that the next one reads. Failures that have already been explained to the
 * user leave as ExitStatus, while others travel up as ordinary exceptions.
 */
#include "start_sequence.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "api/client.hpp"
#include "auth.hpp"
#include "cli/agents.hpp"
#include "cli/deployments.hpp"
#include "cli/oneshot.hpp"
#include "cli/onboarding.hpp"
#include "cli/repl.hpp"
#include "cli/session.hpp"
#include "cli/tui/mod.hpp"
#include "cli_agent.hpp"
#include "config/build.hpp"
#include "config/core.hpp"
#include "config/local.hpp"
#include "device_flow.hpp"
#include "diag.hpp"
#include "discovery.hpp"
#include "error.hpp"
#include "platform/term/prompts.hpp"
#include "text.hpp"
#include "version_check.hpp"

namespace vesk::startup {

namespace {

// Writes the bytes as they are, so a percent sign in the text is harmless, and flushes so that a
// message shows before a slow request or a prompt follows.
void say(std::FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

void err(const std::string& s) { say(stderr, s); }

// Text from the identity provider or the server, made harmless for the terminal.
std::string clean(std::string_view s) { return text::strip_controls(s); }

// `text` in the SGR style `sgr` on a terminal; plain in a file or a pipe.
std::string styled(std::string_view sgr, std::string_view text) {
    // The test is on standard error, so the result is meant for text printed through err().
    if (!platform::term::stderr_is_tty()) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", sgr, text);
}

// Signing in against the placeholder cannot work; say what to set instead.
[[noreturn]] void no_identity_provider() {
    err(fmt::format("Error: no identity provider is configured (this build carries the placeholder \"{}\").\n"
                    "  Point the client at yours with AUTH0_DOMAIN and AUTH0_CLIENT_ID (environment or .env),\n"
                    "  and at your Vesk server with VESK_API_URL.\n"
                    "  No server of your own? scripts/demo runs the client against the bundled fake server\n"
                    "  (scripts/demo --classic opens the interactive shell there).\n",
                    config::build::auth0_domain()));
    // The explanation is already printed; ExitStatus makes run() return 1 without adding an error
    // line of its own.
    throw ExitStatus{1};
}

// Builds the starting configuration in layers, where a later layer wins: empty defaults, then the
// profile's local settings, then the model and provider given with the start options.
config::Config session_config(const StartOptions& opts) {
    auto cfg = config::Config::make_new("", "");
    cfg.profile = opts.profile;
    // Layered even without a readable config.toml, so the environment applies.
    cfg.apply_local_config(config::Config::load_local_config(opts.profile).value_or(config::LocalConfig{}));
    // These come after the local settings, or a saved model would override the one asked for in
    // this start.
    if (opts.model) cfg.llm_model = *opts.model;
    if (opts.provider) cfg.llm_provider = *opts.provider;
    return cfg;
}

// Runs the device flow and returns the access token. It blocks while polling, at the interval and
// up to the expiry passed on from the device code answer. Each of the two network steps has its
// own catch, so the error says which one failed.
std::string sign_in() {
    err("Authentication required. Starting login...\n");
    // Checked before the first request, which could not succeed with the placeholder.
    if (config::build::auth0_is_placeholder()) no_identity_provider();
    auto domain = config::build::auth0_domain();
    auto client_id = config::build::auth0_client_id();
    device_flow::DeviceCodeResponse code;
    try {
        code = device_flow::request_device_code(domain, client_id);
    } catch (const std::exception& e) {
        throw StartError(fmt::format("Device code request failed: {}", e.what()));
    }
    // The code and address are printed before the browser is opened, so the user can still sign in
    // by hand, or on another device, when no browser appears.
    err(fmt::format("\n  {}\n  Open: {}\n\n",
                    styled("1", fmt::format("Your code:  {}", text::strip_controls_one_line(code.user_code))),
                    text::strip_controls_one_line(code.verification_uri)));
    device_flow::open_browser(code.verification_uri_complete);
    try {
        return device_flow::poll_for_token(domain, client_id, code.device_code, code.interval, code.expires_in)
            .access_token;
    } catch (const std::exception& e) {
        throw StartError(fmt::format("Auth failed: {}", e.what()));
    }
}

// A VESK_API_URL that is set and not empty decides at once and skips discovery; an empty one
// counts as unset.
std::string choose_server(const std::string& app_url, const std::string& identity) {
    if (auto direct = config::env_var("VESK_API_URL"); direct && !direct->empty()) {
        err(fmt::format("Connecting to {} (VESK_API_URL)...\n", *direct));
        return *direct;
    }
    return discovery::discover_and_pick_server(app_url, identity).address;
}

// Trades the identity token for the server's own token. The account status is checked before the
// token is stored, so a refused account never leaves one on the client. The client is const here,
// yet set_token changes its state, and the caller relies on that.
void exchange_and_check(const api::VeskClient& client, const std::string& identity) {
    api::LoginResponse answer;
    try {
        answer = client.login(identity);
    } catch (const VeskError& e) {
        // The error's text decides the wording: an outage gets advice to wait, anything else shows
        // the server's message with control characters stripped. Both end with status 1.
        if (auth::is_transient_login_error(e.what()))
            err(fmt::format("\n  {}\n\n"
                            "  The service may be starting up, deploying, or temporarily down.\n"
                            "  Check {} or try again in a few minutes.\n",
                            styled("33", "\u26a0  Tovra backend is unreachable"), config::build::status_url()));
        else
            err(fmt::format("Login failed: {}\n", clean(e.what())));
        throw ExitStatus{1};
    }
    try {
        auth::check_account_status(answer, auth::StderrPlain{});
    } catch (const VeskError& e) {
        err(fmt::format("\n  {}\n", clean(e.what())));
        throw ExitStatus{1};
    }
    // An answer without a token leaves the client as it was.
    if (answer.token) client.set_token(*answer.token);
}

// One row of the agent pick list: the name, and the start of the system
// prompt when there is one.
std::string agent_row(const AgentProfile& a) {
    auto name = text::strip_controls_one_line(a.name);
    if (!a.system_prompt || a.system_prompt->empty()) return name;
    // The prompt is cut to 60 characters before it is cleaned, so a long prompt is not processed
    // whole. Cleaning to one line keeps each agent on a single row.
    return fmt::format("{} - {}", name, text::strip_controls_one_line(text::prefix_chars(*a.system_prompt, 60)));
}

// The saved agent when it still exists, else the only agent, else the user's
// pick. Returns whether one was applied.
bool choose_agent(CliAgent& agent, const std::optional<std::string>& saved_id, std::FILE* out) {
    // Returns true so that each path that settles on an agent can end with "return apply(...)".
    auto apply = [&](const AgentProfile& profile) {
        agent.apply_agent_profile(profile);
        say(out, fmt::format("Agent: {}\n", text::strip_controls_one_line(profile.name)));
        return true;
    };
    if (saved_id && !saved_id->empty()) {
        try {
            // A VeskError from the lookup or from applying the profile ends in the catch below,
            // and the choice goes on with the list.
            return apply(agent.client().get_agent(*saved_id));
        } catch (const VeskError&) {
            // Gone or unreadable: the list below decides.
        }
    }
    std::vector<AgentProfile> agents;
    try {
        agents = agent.list_agents();
    } catch (const VeskError&) {
        // No agent is not fatal: the caller keeps the connection and only skips saving it.
        return false;
    }
    if (agents.empty()) return false;
    if (agents.size() == 1) return apply(agents.front());

    say(out, "\n  Which agent do you want to use?\n\n");
    std::optional<size_t> choice;
    try {
        platform::term::FuzzySelectOptions pick;
        for (const auto& a : agents) pick.items.push_back(agent_row(a));
        // The agent last switched to starts under the cursor: Enter brings it
        // back with the chat that was saved with it.
        auto last = agent.config().active_agent_name;
        // The match is by name, so among agents of the same name the first is taken. With agents
        // A, B, C and B last used, the cursor starts at 1; without a match it starts at 0.
        auto it = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.name == last; });
        pick.initial = it == agents.end() ? 0 : static_cast<size_t>(it - agents.begin());
        choice = platform::term::fuzzy_select(pick);
    } catch (const std::exception&) {
        // A prompt that fails is treated like one the user left without choosing.
        choice.reset();
    }
    if (!choice) {
        say(out, "No agent selected - use /agents to switch later.\n");
        return false;
    }
    // The rows were added in the order of the agents, so the chosen index fits this list too.
    return apply(agents[*choice]);
}

// The connection set-up steps of the shell's start.
cli::repl::ShellParts shell_parts() {
    // Gathers the functions the shell calls back into. The lambda for the full-screen view calls
    // this function again, but only when a command runs, so building the parts does not recurse.
    cli::repl::ShellParts parts;
    parts.establish_connection = cli::session::establish_connection;
    parts.agent_browser = [](CliAgent& agent) { cli::agents::cmd_agents(agent, std::nullopt); };
    parts.onboarding = [](CliAgent& agent) { cli::onboarding::onboarding(agent); };
    parts.persist_config = [](CliAgent& agent) { cli::session::persist_config(agent); };
    parts.deployment_picker = [](CliAgent& agent) { cli::deployments::cmd_deployments(agent); };
    parts.ensure_chat_session = cli::session::ensure_chat_session;
    parts.show_startup_context = cli::session::show_startup_context;
    parts.run_full_screen = [](std::shared_ptr<CliAgent> agent, bool connected) {
        // A command the view does not run itself goes through the line mode's
        // table, with the view stepped aside meanwhile.
        cli::tui::LineMode line_mode;
        // The agent is captured by value, so this callback shares ownership and keeps the session
        // alive for as long as it exists itself.
        line_mode.run = [agent](std::string_view line) {
            // Built once, at the first command, and kept for the whole process, because the shell
            // below receives only a pointer to it.
            static const auto line_parts = shell_parts();
            // Each command gets a new shell and a new completion cache; what lasts between
            // commands lives in the agent. Whether a database URL is set is read again each time,
            // since an earlier command may have changed it.
            cli::repl::Shell shell{agent, std::make_shared<cli::completion::SharedCache>(), &line_parts};
            cli::repl::dispatch_interruptible(shell, line, !agent->config().tovra_url.empty());
        };
        line_mode.knows = cli::repl::knows;
        return cli::tui::run_app(agent, connected, std::move(line_mode));
    };
    return parts;
}

}  // namespace

// Asks the same parts that run_start hands to the shell, so the answer cannot differ from what is
// really there.
bool full_screen_available() { return static_cast<bool>(shell_parts().run_full_screen); }

// Works in three stages: ask the server to connect the saved deployment, write the answer into the
// agent's configuration, then sync with the server and fill in whatever the sync left empty. Only
// a failure of the first stage counts as not connected.
bool restore_connection(CliAgent& agent, std::FILE* out) {
    const auto profile = agent.config().profile;
    auto id = config::Config::load_local_string(profile, "deployment_id");
    auto saved_agent = config::Config::load_local_string(profile, "active_agent_id");
    // Returns before any message or request, and without choosing an agent.
    if (!id || id->empty() || *id == "local") return false;

    say(out, "Reconnecting to last deployment...\n");
    Json answer;
    std::string db_url;
    try {
        answer = agent.client().connect_deployment(*id);
        // Without a database URL there is nothing to work against: a failure,
        // not a connection to a placeholder address.
        const auto it = answer.is_object() ? answer.find("tovra_url") : answer.end();
        // An answer that is no object, lacks the field, or holds an empty or non-string value is
        // thrown into the catch below, so it is handled exactly like a failed request.
        if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
            throw VeskError::agent("no tovra_url in connect response");
        db_url = it->get<std::string>();
    } catch (const VeskError& e) {
        say(out, fmt::format("Could not reconnect to last deployment ({}): {}\nUse /deployments to connect manually.\n",
                             clean(*id), clean(e.what())));
        try {
            // An empty id counts as none in the check at the top, so the next start does not try
            // this deployment again. If the saving itself fails, the start still goes on.
            config::Config::save_local_string(profile, "deployment_id", "");
            config::Config::save_local_string(profile, "deployment_subdomain", "");
        } catch (const VeskError&) {
        }
        // The saved deployment came in with the local settings; it is no
        // connection, and a later configuration re-read would keep it.
        auto cfg = agent.config();
        cfg.deployment_id.reset();
        cfg.deployment_subdomain.reset();
        agent.set_config(std::move(cfg));
        return false;
    }

    auto subdomain = config::Config::load_local_string(profile, "deployment_subdomain");
    if (!subdomain || subdomain->empty()) subdomain = "deployment";
    say(out, fmt::format("Connected to {}\n", text::strip_controls_one_line(*subdomain)));
    // The configuration is edited as a copy and put back whole, so these fields change together.
    auto cfg = agent.config();
    cfg.deployment_id = *id;
    cfg.deployment_subdomain = *subdomain;
    cfg.tovra_url = db_url;
    // Without a string key in the answer, the key already configured stays.
    if (auto key = answer.find("api_key"); key != answer.end() && key->is_string()) cfg.api_key = key->get<std::string>();
    agent.set_config(cfg);

    try {
        // A failed sync is ignored because the connection details are already set above.
        agent.sync_llm_config();
    } catch (const std::exception&) {
    }
    // A server that knows nothing of the deployment yet must not undo the
    // reconnect: its empty answers leave the reconnect's values in place.
    cfg = agent.config();
    bool restored = false;
    // Only gaps are filled: a URL, id or subdomain that the sync did supply is kept.
    if (cfg.tovra_url.empty()) cfg.tovra_url = db_url, restored = true;
    if (!cfg.deployment_id) cfg.deployment_id = *id, restored = true;
    if (!cfg.deployment_subdomain) cfg.deployment_subdomain = *subdomain, restored = true;
    if (restored) {
        cfg.ensure_ws_url();
        agent.set_config(cfg);
    }

    // The connection is saved only once an agent is applied, but the result is true either way,
    // because the deployment itself is connected.
    if (choose_agent(agent, saved_agent, out)) agent.config().save_deployment_to_local_config();
    return true;
}

int run_login_command(const std::string& profile) {
    std::fputs(fmt::format("tovra-vesk-cli login (profile: {})\n\n", profile).c_str(), stdout);
    std::fflush(stdout);
    auto url = config::Config::load_local_string(profile, "vesk_api_url");
    if (!url) {
        std::fputs("No vesk server configured. Run tovra-vesk-cli to discover and connect.\n", stderr);
        return 1;
    }
    api::VeskClient client(*url);
    // Nothing is caught here: a failed login travels as an exception to run(), which turns it into
    // the exit status.
    auth::full_login(client, auth::StdoutPlain{});
    std::fputs(fmt::format("Authenticated to profile '{}'.\nRun with: tovra-vesk-cli --profile {}\n", profile, profile)
                   .c_str(),
               stdout);
    return 0;
}

// Returns normally for status 0 and throws ExitStatus for any other status from the one-shot turn
// or the shell, so the caller needs no return value.
void run_start(const StartOptions& opts) {
    auto cfg = session_config(opts);
    auto app_url = config::build::app_url();
    auto identity = sign_in();
    auto server = choose_server(app_url, identity);
    api::VeskClient client(server);
    // Must come before the agent's first request below, which depends on the token this puts on
    // the client.
    exchange_and_check(client, identity);

    auto session = std::make_shared<CliAgent>(client, cfg);  // shared with the shell's background tasks
    CliAgent& agent = *session;
    try {
        agent.sync_llm_config();
    } catch (const std::exception& e) {
        // A server that cannot deliver its settings does not stop the start; the local ones stay
        // in use.
        diag::warn(fmt::format("failed to sync config from server: {} - using local defaults", e.what()));
    }
    agent.config().ensure_local_config();
    if (!opts.full_screen) version_check::spawn_version_check();
    // The result is not needed: without a connection the start still goes on to the message or the
    // shell.
    restore_connection(agent);

    if (opts.message) {
        // A one-shot turn ends the start here, before the provider warnings and the update banner.
        if (int status = cli::oneshot::run(agent, *opts.message)) throw ExitStatus{status};
        return;
    }

    // Read again because the sync and the reconnect may have changed provider and model. At most
    // one warning appears: the one about the model comes only when a provider is set.
    auto now = agent.config();
    if (now.llm_provider.empty())
        err(fmt::format("\n{}\nSet one with: /provider <name>  (e.g. /provider anthropic)\n\n",
                        styled("33", "Warning: No LLM provider configured.")));
    else if (now.llm_model.empty())
        err(fmt::format("\n{}\nSet one with: /model <name>  (e.g. /model claude-sonnet-4-20250514)\n\n",
                        styled("33", fmt::format("Warning: Provider '{}' is set but no model selected.",
                                                 clean(now.llm_provider)))));
    diag::debug(fmt::format("connecting to vesk server at {} with {} provider (model: {})", server, cfg.llm_provider,
                            cfg.llm_model));

    // Ownership passes to the shell here, so the agent reference above must not be used from this
    // line on; the session may be gone once the shell returns.
    int status = cli::repl::run(std::move(session), opts.full_screen, shell_parts());
    version_check::print_pending_update_banner();
    // Thrown after the banner call, so a shell that ends with an error does not skip it.
    if (status != 0) throw ExitStatus{status};
}

}  // namespace vesk::startup
