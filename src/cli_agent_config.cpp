// CliAgent: re-login, the tool catalogues, configuration sync, providers and
// models, and agent profiles. No session lock is held across a request.
#include <charconv>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "auth.hpp"
#include "cli_agent.hpp"
#include "log.hpp"
#include "text.hpp"

namespace vesk {

namespace {

// Reads the whole text as one number, or gives nothing. from_chars takes a leading minus but not a
// plus, so a plus is stripped by hand: "+0.5" gives 0.5, "+-0.5" gives nothing, and "0.5x" gives
// nothing because reading stops before the end. Words such as "nan" and "inf" do parse, so the
// caller must test the range.
std::optional<double> parse_float(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;  // one sign at most
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves value untouched when the number is out of range, so that code is let
    // through here and the text is read again by strtod below.
    if (text.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        end != text.data() + text.size())
        return std::nullopt;
    // Still a number: too large reads as infinite (refused by the range test),
    // too small as zero or nearly so.
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
    return value;
}

// Four asterisks, then the last four characters when the key is long enough
// that they give nothing useful away.
std::string mask_secret(std::string_view value) {
    // Byte offsets at which the characters begin, so that the cut below never lands inside a
    // multi-byte character.
    std::vector<size_t> starts;
    for (size_t i = 0; i < value.size();) {
        starts.push_back(i);
        text::next_code_point(value, i);
    }
    // The length is counted in characters, not bytes. Eleven give the bare asterisks; the twelve
    // of "abcdefghijkl" give "****ijkl", cut at starts[8]. Returning early also keeps the
    // subtraction below from wrapping round on a short value.
    if (starts.size() < 12) return "****";
    return "****" + std::string(value.substr(starts[starts.size() - 4]));
}

}  // namespace

// Keeps a name that begins with one of the families and contains none of the excluded words. The
// test runs on a lower-case copy, so the names left keep their own spelling and order:
// "GPT-4o-mini" stays, "gpt-4o-audio-preview" goes for its "audio", and plain "gpt-4" goes because
// no family is a prefix of it.
std::vector<std::string> filter_compatible_models(std::vector<std::string> models) {
    static constexpr std::string_view families[] = {"gpt-4o", "gpt-4-turbo", "gpt-4.1", "gpt-5",
                                                    "o3",     "o4",          "claude-", "sonar"};
    // These are searched for anywhere in the name, while the families count at its start alone. An
    // entry that is a full model name drops just that model and its variants:
    // "o4-mini-deep-research" goes, "o3-deep-research" stays.
    static constexpr std::string_view excluded[] = {"realtime", "audio", "transcribe",     "tts",
                                                    "image",    "sora",  "codex",          "search-api",
                                                    "search-preview", "o4-mini-deep-research"};
    std::erase_if(models, [](const std::string& name) {
        std::string lower = text::to_lower_unicode(name);
        bool family = std::ranges::any_of(families, [&](auto p) { return lower.starts_with(p); });
        bool variant = std::ranges::any_of(excluded, [&](auto p) { return lower.find(p) != std::string::npos; });
        return !family || variant;
    });
    return models;
}

// --- Re-login and catalogues --------------------------------------------------

bool CliAgent::handle_unauthorized(const VeskError& error, std::stop_token stop,
                                   const device_flow::PollOptions& poll) {
    // Errors of another kind are turned away without a prompt, so a caller may pass in whatever it
    // caught. True means that a new login has completed; repeating the failed request is left to
    // the caller.
    if (error.kind() != VeskError::Kind::Unauthorized) return false;
    std::cerr << "\nSession expired. Re-authenticating...\n\n" << std::flush;
    try {
        // Installs the token on the shared client, so every copy sees it.
        auth::full_login(client_, auth::StderrPlain{}, std::move(stop), poll);
        return true;
    } catch (const std::exception&) {
        // The sink and the account check have said what the user needs.
        return false;
    }
}

// The new address and key go into the session first, and the sync follows once the write callback
// has returned, because refresh_config writes session_config_ again. An exception from the sync
// reaches the caller with the new address and key already in place.
void CliAgent::reconnect(std::string_view tovra_url, std::string_view api_key) {
    session_config_.write([&](config::Config& c) {
        c.tovra_url = std::string(tovra_url);
        c.api_key = std::string(api_key);
    });
    sync_llm_config();
}

// A failed fetch is logged and gives an empty list, which the caller can't tell from a server
// without tools. Converting the entries happens outside the try, so an exception from there would
// go up to the caller.
std::vector<tools::ToolDescription> CliAgent::list_tools() const {
    std::vector<Json> entries;
    try {
        entries = client_.list_tools();
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "config", fmt::format("failed to fetch tools: {}", e.what()));
        return {};
    }
    std::vector<tools::ToolDescription> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(tools::ToolDescription::from_entry(entry));
    return out;
}

// Unlike list_tools, this hands back the raw entries and lets a failed request throw.
std::vector<Json> CliAgent::list_server_tools() const { return client_.list_server_tools(); }

Json CliAgent::call_server_tool(std::string_view tool, const Json& args) const {
    return client_.execute_tovra_tool(tool, args);
}

// --- Configuration --------------------------------------------------------------

void CliAgent::refresh_config() {
    // The request is done before the session is locked for writing, and if it throws, nothing in
    // the session has changed.
    api::ConfigResponse server = client_.get_config();
    session_config_.write([&](config::Config& c) {
        // The server's view need not know the deployment this session
        // connected to: an answer without one keeps the live connection.
        const bool connected = c.deployment_id && !c.deployment_id->empty();
        const bool names_one = server.deployment_id && !server.deployment_id->empty();
        // An empty address from the server is ignored while a deployment is connected; without one
        // it is taken over like any other value.
        if (!connected || !server.tovra_url.empty()) c.tovra_url = server.tovra_url;
        c.ensure_ws_url();
        // From here to the context limit the server's values win outright, so a provider, model or
        // collection list set in the session alone is lost at the next refresh. Max snippets, min
        // score, search fields and permissions are not touched here and survive it.
        c.llm_provider = server.llm_provider;
        c.llm_model = server.llm_model;
        c.collections = server.collections;
        c.max_tool_rounds = server.max_tool_rounds;
        c.max_context_messages = server.max_context_messages;
        // An answer without a profile leaves the present one standing.
        if (server.profile) c.profile = *server.profile;
        // Three cases: the server names a deployment and it is adopted; it names none and the
        // session has none, so its empty fields are copied; it names none while the session is
        // connected, and both deployment fields stay as they are.
        if (names_one) {
            // Has to be worked out before the next line overwrites the id, after which the two
            // would always be equal.
            const bool same = c.deployment_id == server.deployment_id;
            c.deployment_id = server.deployment_id;
            // The subdomain belongs to the id. If the session holds "d1" and the answer is "d1"
            // without a subdomain, the known one is kept; if the answer is "d2" without one, the
            // old subdomain is cleared, as it would describe the wrong deployment.
            if (server.deployment_subdomain || !same) c.deployment_subdomain = server.deployment_subdomain;
        } else if (!connected) {
            c.deployment_id = server.deployment_id;
            c.deployment_subdomain = server.deployment_subdomain;
        }
    });
    // The label is held apart from the session config, so it is set after the write; an answer
    // without a transport keeps the old label.
    if (server.active_transport) transport_label_.set(*server.active_transport);
}

// The order matters: the refresh has to read the server's settings as they stand after the sync.
void CliAgent::sync_llm_config() {
    client_.sync_config();
    refresh_config();
}

// Changes one setting and returns the line to show the user. The three search settings are kept in
// the session with no request made; any other key is sent to the server, whose resulting
// configuration is then read back. A value that fails to parse throws before anything is written.
std::string CliAgent::set_config_value(std::string_view key, std::string_view value) {
    if (key == "max-snippets") {
        auto n = text::parse_unsigned(value);
        if (!n) throw VeskError::agent("invalid number");
        session_config_.write([&](config::Config& c) { c.max_snippets = *n; });
        return fmt::format("max snippets = {}", *n);
    }
    if (key == "min-score") {
        auto score = parse_float(value);
        if (!score) throw VeskError::agent("invalid number (0.0–1.0)");
        // Written as a negated "in range" test because comparisons with NaN are false: "nan"
        // parses as a number but is refused here, as is "1e999", which reads as infinity. Both 0.0
        // and 1.0 are accepted.
        if (!(*score >= 0.0 && *score <= 1.0)) throw VeskError::agent("min-score must be between 0.0 and 1.0");
        session_config_.write([&](config::Config& c) { c.min_score = *score; });
        return fmt::format("min score = {}", text::plain_number(*score));
    }
    if (key == "search-fields") {
        auto fields = text::split_comma_list(value);
        // Built before the list is moved into the config on the next line. An empty list means no
        // restriction, hence "(all)".
        std::string shown = fields.empty() ? "(all)" : fmt::format("{}", fmt::join(fields, ", "));
        session_config_.write([&](config::Config& c) { c.search_fields = std::move(fields); });
        return fmt::format("search fields = {}", shown);
    }

    // The server gets "perm" where the user typed "confirm", and the fallback reply at the end
    // shows the sent key as well.
    std::string_view sent_key = key == "confirm" ? std::string_view("perm") : key;
    // A secret must not come back to the screen, not even inside the
    // server's own reply or refusal.
    const bool secret = config::is_secret_setting(sent_key) && !value.empty();
    // Replaces each occurrence of the secret in a server text by its masked form. It relies on
    // secret being false for an empty value: an empty search text matches at every position, and
    // the loop would never end.
    auto hide = [&](std::string said) {
        if (!secret) return said;
        const auto masked = mask_secret(value);
        // The search goes on after the inserted mask. Starting again inside it would never finish
        // for a value such as "*", which the mask itself contains.
        for (size_t at = 0; (at = said.find(value, at)) != std::string::npos; at += masked.size())
            said.replace(at, value.size(), masked);
        return said;
    };
    Json answer;
    try {
        answer = client_.patch_config(sent_key, value);
    } catch (const VeskError& e) {
        // A refusal that doesn't quote the secret is rethrown unchanged and so keeps its kind,
        // which handle_unauthorized tests. One that does is replaced by an agent error with the
        // masked text.
        if (!secret || e.text().find(value) == std::string::npos) throw;
        throw VeskError::agent(hide(e.text()));
    }
    // A change of provider or model ends the current chat. This comes before the refresh, so it
    // holds even if the refresh throws.
    if (sent_key == "provider" || sent_key == "model") current_chat_id_->set(std::nullopt);
    refresh_config();
    if (answer.is_object()) {
        // The server's own wording is preferred, with the secret masked; a reply without an
        // "updated" string falls through to the plain line below.
        if (auto it = answer.find("updated"); it != answer.end() && it->is_string()) return hide(it->get<std::string>());
    }
    return fmt::format("{} = {}", sent_key, secret ? mask_secret(value) : std::string(value));
}

// The server is asked first: if it refuses, the exception leaves the session's provider and
// current chat as they were. apply_provider_model works the other way round.
void CliAgent::set_provider(std::string provider) {
    client_.patch_config("provider", provider);
    session_config_.write([&](config::Config& c) { c.llm_provider = std::move(provider); });
    current_chat_id_->set(std::nullopt);
}

// Same order as set_provider, so a refused model changes nothing in the session.
void CliAgent::set_model(std::string model) {
    client_.patch_config("model", model);
    session_config_.write([&](config::Config& c) { c.llm_model = std::move(model); });
    current_chat_id_->set(std::nullopt);
}

// The session takes the pair at once and the server is told afterwards. A failed request is logged
// rather than thrown, so the session can then differ from the server until a later refresh_config
// brings the server's values back.
void CliAgent::apply_provider_model(std::string_view provider, std::string_view model) {
    session_config_.write([&](config::Config& c) {
        c.llm_provider = std::string(provider);
        c.llm_model = std::string(model);
    });
    current_chat_id_->set(std::nullopt);
    try {
        client_.patch_config("provider", provider);
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "config", fmt::format("failed to sync provider '{}' to server: {}", provider, e.what()));
    }
    // Has a try block of its own, so the model is still sent when the provider could not be.
    try {
        client_.patch_config("model", model);
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "config", fmt::format("failed to sync model '{}' to server: {}", model, e.what()));
    }
}

// Returns the providers in the server's order, plus a map from name to key status. A name absent
// from the map had no status in the answer. When the fetch fails both parts are empty and the
// reason is in the log.
std::pair<CliAgent::ProviderList, std::map<std::string, ProviderKeyStatus>> CliAgent::providers_with_status() const {
    std::vector<api::ProviderInfo> providers;
    try {
        providers = client_.list_providers();
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "config", fmt::format("failed to fetch providers: {}", e.what()));
        return {};
    }
    std::pair<ProviderList, std::map<std::string, ProviderKeyStatus>> out;
    for (auto& p : providers) {
        // Must come before the next line, which moves the name out of p. If a name came twice, the
        // map would hold the last status while the list kept both entries.
        if (p.status) out.second.insert_or_assign(p.name, *p.status);
        out.first.emplace_back(std::move(p.name), std::move(p.default_model));
    }
    return out;
}

CliAgent::ProviderList CliAgent::detect_available_providers() const { return providers_with_status().first; }

// A status other than "ok" becomes a config error with a readable explanation, instead of a list
// that can't be relied on. An answer with no status at all is accepted, and its models go through
// filter_compatible_models.
std::vector<std::string> CliAgent::list_models(std::string_view provider) const {
    api::ModelsResponse answer = client_.list_models(provider);
    if (answer.status && answer.status->status != "ok")
        throw VeskError::config(describe_provider_check(provider, *answer.status));
    return filter_compatible_models(std::move(answer.models));
}

std::optional<Json> CliAgent::fetch_tovra_config_public() const {
    try {
        return client_.get_tovra_config();
    } catch (const std::exception& e) {
        vesk_log(log::WARN, "cli", fmt::format("failed to fetch Tovra config: {}", e.what()));
        return std::nullopt;
    }
}

// Empty fields mean "not stated" and keep the session's value. get_chat_info fills its result that
// way and leaves the collections empty, so applying its result never changes the session's
// collections.
void CliAgent::apply_chat_config(const ChatInfoResponse& info) {
    session_config_.write([&](config::Config& c) {
        if (!info.llm_provider.empty()) c.llm_provider = info.llm_provider;
        if (!info.llm_model.empty()) c.llm_model = info.llm_model;
        if (!info.collections.empty()) c.collections = info.collections;
    });
}

// Lays the profile over the session without a request. Empty texts and lists and absent optionals
// keep what is there; the name is set in any case.
void CliAgent::apply_agent_profile(const AgentProfile& profile) {
    // Clamped (and logged) before the lock: the log write is I/O.
    std::optional<double> min_score;
    if (profile.min_score) min_score = config::validate_min_score(*profile.min_score);
    session_config_.write([&](config::Config& c) {
        c.active_agent_name = profile.name;
        if (!profile.llm_model.empty()) c.llm_model = profile.llm_model;
        if (!profile.llm_provider.empty()) c.llm_provider = profile.llm_provider;
        if (profile.system_prompt) c.system_prompt = profile.system_prompt;
        if (!profile.collections.empty()) c.collections = profile.collections;
        if (profile.max_snippets) c.max_snippets = profile.max_snippets;
        // The test looks at the profile, but the value stored is the one validated above.
        if (profile.min_score) c.min_score = min_score;
        if (!profile.search_fields.empty()) c.search_fields = profile.search_fields;
        // Replaces the whole permission set; it is not merged with the old one.
        if (profile.permissions) c.permissions = *profile.permissions;
    });
    // Approvals were given under the previous agent's permissions, so they must not carry over to
    // this one.
    clear_always_allowed_tools();
}

// --- Agent profiles ---------------------------------------------------------------

AgentProfile CliAgent::save_agent(AgentProfile profile) const {
    // The id decides: a profile without one is new and gets created, one with an id is updated.
    if (!profile.id) return client_.create_agent(profile);
    return client_.update_agent(profile);
}

// Approvals are dropped after the save has succeeded, since the edit may have changed what the
// agent is permitted. If the save throws, they stay.
AgentProfile CliAgent::edit_agent(AgentProfile profile) {
    auto saved = save_agent(std::move(profile));
    clear_always_allowed_tools();
    return saved;
}

std::vector<AgentProfile> CliAgent::list_agents() const {
    auto list = client_.list_agents();
    // A profile that can't be read costs a log line, not the whole list.
    for (const auto& bad : list.unreadable) vesk_log(log::WARN, "agents", unreadable_agent_text(bad));
    return std::move(list.agents);
}

AgentProfile CliAgent::create_agent(AgentProfile profile) const { return client_.create_agent(profile); }

// Deletes the agent's chats first and then the agent, and returns how many chats really went. With
// three chats of which one can't be deleted, the result is 2 and the failure is logged.
uint64_t CliAgent::delete_agent_cascade(std::string_view agent_id) const {
    uint64_t deleted = 0;
    std::vector<api::ChatInfo> chats;
    try {
        chats = client_.list_chats().chats;
    } catch (const VeskError&) {
        // Without the list the agent itself still goes.
    }
    for (const auto& chat : chats) {
        if (chat.agent_id != agent_id) continue;
        try {
            client_.delete_chat(chat.chat_id);
            ++deleted;
        } catch (const VeskError& e) {
            vesk_log(log::WARN, "agent",
                     fmt::format("cascade delete: skipping chat {} for agent {}: {}", chat.chat_id, agent_id, e.what()));
        }
    }
    // Stands outside any try block: if the agent can't be deleted the caller gets the exception,
    // although the chats removed above are already gone.
    client_.delete_agent(agent_id);
    return deleted;
}

// Switches the server first and then the session. An unsaved profile is refused up front, because
// the server knows agents by id.
std::string CliAgent::activate_agent_profile(const AgentProfile& profile) {
    if (!profile.id)
        throw VeskError::agent(
            fmt::format("agent '{}' has no id (unsaved); save it before switching", profile.name));
    Json answer = client_.activate_agent(*profile.id);
    clear_always_allowed_tools();  // approved for the agent that was active
    // Brings in the settings the server holds after the switch. It doesn't set the active agent's
    // name, so the next line does.
    refresh_config();
    session_config_.write([&](config::Config& c) { c.active_agent_name = profile.name; });
    std::optional<std::string> named;
    if (answer.is_object())
        if (auto it = answer.find("chat_id"); it != answer.end() && it->is_string()) named = it->get<std::string>();
    // Checked last, when the switch has already taken effect: after this exception the new agent
    // is active, but the session's chat has not been changed.
    if (!named) throw VeskError::agent("no chat_id in activate response");
    std::string chat_id = std::move(*named);
    set_chat(chat_id);
    return chat_id;
}

}  // namespace vesk
