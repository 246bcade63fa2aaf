/*
 * Moves settings between config.toml, the two permission files and the running Config. On the way
 * in, load_local_config merges the default table and then the profile's into a LocalConfig, and
 * apply_local_config lays that and the environment over a Config. On the way out, the savers of
 * config.toml parse the existing document, change keys of one profile and write the whole text
 * back, so other profiles are kept. Readers turn a failure into missing values, whereas those
 * savers throw, log or return false.
 */
#include "config/local.hpp"

#include <charconv>
#include <limits>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "error.hpp"
#include "files.hpp"
#include "log.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace vesk::config {

// ---------------------------------------------------------------- paths

std::optional<fs::path> config_file_path() {
    auto home = vesk_home_dir();
    if (!home) return std::nullopt;
    return *home / "config.toml";
}

std::optional<fs::path> local_permissions_path() {
    auto home = vesk_home_dir();
    if (!home) return std::nullopt;
    return *home / ".permissions" / "local.toml";
}

std::optional<fs::path> remote_permissions_path() {
    auto home = vesk_home_dir();
    if (!home) return std::nullopt;
    return *home / ".permissions" / "remote.toml";
}

namespace {

// ---------------------------------------------------------------- TOML helpers

std::optional<toml::table> parse_toml(std::string_view text, std::string* error = nullptr) {
    // The parse exception stops here, so callers see only an empty result; the parser's
    // description is kept for those that pass error.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (error) *error = std::string(e.description());
        return std::nullopt;
    }
}

// For readers: any failure means no values.
std::optional<toml::table> read_toml_file(const fs::path& path) {
    auto text = files::read_file(path);
    if (!text) return std::nullopt;
    return parse_toml(*text);
}

// For writers: a missing file is an empty document; a file that exists but
// cannot be read or parsed gives none and the reason, and is left alone.
std::optional<toml::table> read_toml_for_update(const fs::path& path, std::string& problem) {
    std::error_code ec;
    // exists() is false both for a missing file and for a failed lookup, and ec tells them apart.
    // Only a file known to be absent may start as an empty document; otherwise a save could
    // replace settings that merely could not be looked up.
    if (!fs::exists(path, ec) && !ec) return toml::table{};
    auto text = files::read_file(path);
    // A directory in place of the file counts as unreadable, whatever the read returned.
    if (!text || fs::is_directory(path, ec)) {
        problem = fmt::format("{} cannot be read", path.string());
        return std::nullopt;
    }
    std::string err;
    auto t = parse_toml(*text, &err);
    if (!t) problem = fmt::format("{} is not valid TOML ({})", path.string(), err);
    return t;
}

// The text is printed from the parsed values, so comments and layout of a hand-edited file do not
// survive a save.
std::string to_toml_text(const toml::table& t) {
    std::ostringstream ss;
    ss << toml::toml_formatter(t);
    ss << '\n';
    return std::move(ss).str();
}

// A null node (the key is not there) and a node of another type both give none, so callers can
// pass the result of get() straight in.
std::optional<std::string> str_of(const toml::node* n) {
    if (auto* s = n ? n->as_string() : nullptr) return s->get();
    return std::nullopt;
}

std::optional<bool> bool_of(const toml::node* n) {
    if (auto* b = n ? n->as_boolean() : nullptr) return b->get();
    return std::nullopt;
}

// Integers outside the target's range are ignored like a wrong type.
template <class T>
std::optional<T> int_of(const toml::node* n) {
    auto* i = n ? n->as_integer() : nullptr;
    if (!i) return std::nullopt;
    int64_t v = i->get();
    // The sign is tested first because -1 cast to unsigned is 2^64-1, which would pass as a
    // uint64_t. For uint16_t, 65535 is accepted and 65536 gives none.
    if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

// Items that are not strings are skipped. An empty array gives an empty list, not none, so a
// profile can replace a list from the default table with nothing.
std::optional<std::vector<std::string>> strings_of(const toml::node* n) {
    auto* a = n ? n->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *a)
        if (auto* s = item.as_string()) out.push_back(s->get());
    return out;
}

// Carries a TOML value over to JSON so that a webhook entry can go through the JSON record reader.
// Tables and arrays recurse, keeping their nesting.
Json to_json(const toml::node& n) {
    if (auto* t = n.as_table()) {
        auto out = Json::object();
        for (const auto& [k, v] : *t) out[std::string(k.str())] = to_json(v);
        return out;
    }
    if (auto* a = n.as_array()) {
        auto out = Json::array();
        for (const auto& v : *a) out.push_back(to_json(v));
        return out;
    }
    if (auto* s = n.as_string()) return s->get();
    if (auto* i = n.as_integer()) return i->get();
    if (auto* f = n.as_floating_point()) return f->get();
    if (auto* b = n.as_boolean()) return b->get();
    std::ostringstream ss;  // dates and times as their TOML text
    n.visit([&](const auto& v) { ss << v; });
    return ss.str();
}

// For file errors only the system's reason is taken, without the paths that what() may add; the
// callers' messages already say which file was meant.
std::string io_error_text(const std::exception& e) {
    if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) return fe->code().message();
    return e.what();
}

void log_config(log::Level level, const std::string& message, bool echo) { vesk_log(level, "config", message, echo); }

}  // namespace

// ---------------------------------------------------------------- LocalConfig

void LocalConfig::merge_from_table(const toml::table& t) {
    // An empty text for the keys read through this counts as absent, so a profile cannot blank out
    // a provider, model, address or key from the default table. Keys read without it, such as
    // system_prompt, do take an empty text.
    auto nonempty = [](std::optional<std::string> s) { return s && !s->empty() ? s : std::nullopt; };
    if (auto v = nonempty(str_of(t.get("llm_provider")))) llm_provider = v;
    if (auto v = nonempty(str_of(t.get("llm_model")))) llm_model = v;
    // Here and for the other lists, a later table replaces the whole list; nothing is appended to
    // the earlier one.
    if (auto v = strings_of(t.get("collections"))) collections = v;
    if (auto v = str_of(t.get("system_prompt"))) system_prompt = v;
    if (auto v = int_of<uint64_t>(t.get("max_tool_rounds"))) max_tool_rounds = v;
    if (auto v = int_of<uint64_t>(t.get("max_context_messages"))) max_context_messages = v;
    if (auto v = bool_of(t.get("system_tools"))) system_tools = v;
    if (auto v = strings_of(t.get("allowed_dirs"))) allowed_dirs = v;
    if (auto v = strings_of(t.get("allowed_commands"))) allowed_commands = v;
    // The key daemon is a weaker second name for daemon_enabled. Once a merged table has held a
    // valid daemon_enabled, daemon is ignored in later tables as well: daemon_enabled = false in
    // the default table and daemon = true in the profile leave the daemon off.
    if (auto v = bool_of(t.get("daemon_enabled"))) {
        daemon_enabled = v;
        daemon_enabled_seen_ = true;
    } else if (!daemon_enabled_seen_) {
        if (auto d = bool_of(t.get("daemon"))) daemon_enabled = d;
    }
    if (auto v = int_of<uint64_t>(t.get("daemon_tick_secs"))) daemon_tick_secs = v;
    if (auto v = bool_of(t.get("auto_inject_specialists_block"))) auto_inject_specialists_block = v;
    if (auto v = int_of<uint16_t>(t.get("api_port"))) api_port = v;
    if (auto v = str_of(t.get("api_host"))) api_host = v;
    if (auto* p = t.get_as<toml::table>("permissions")) {
        // The first permissions table met is merged over the built-in set; a second one is merged
        // into that result instead of starting over.
        if (!permissions) permissions = Permissions::make_default();
        permissions->merge_from_table(*p);
    }
    if (auto v = str_of(t.get("active_agent_name"))) active_agent_name = v;
    if (auto v = str_of(t.get("deployment_id"))) deployment_id = v;
    if (auto v = str_of(t.get("deployment_subdomain"))) deployment_subdomain = v;
    if (auto v = nonempty(str_of(t.get("tovra_url")))) tovra_url = v;
    if (auto v = nonempty(str_of(t.get("api_key")))) api_key = v;
    if (auto* hooks = t.get_as<toml::array>("webhooks")) {
        std::vector<WebhookConfig> list;
        for (const auto& item : *hooks) {
            try {
                list.push_back(rec::read<WebhookConfig>(to_json(item)));
            } catch (const JsonError&) {
                // an entry that does not describe a webhook is skipped
            }
        }
        // The list replaces one from an earlier table as a whole, even when it is empty or its
        // entries were all skipped.
        webhooks = std::move(list);
    }
}

// ---------------------------------------------------------------- reading

std::optional<LocalConfig> Config::load_local_config(std::string_view profile) {
    auto path = config_file_path();
    if (!path) return std::nullopt;
    auto doc = read_toml_file(*path);
    if (!doc) return std::nullopt;
    LocalConfig local;
    // The default table goes first so that the profile's keys overwrite it. A profile that is
    // absent or not a table still gives a result, holding the default table's values.
    if (auto* d = doc->get_as<toml::table>("default")) local.merge_from_table(*d);
    if (profile != "default")
        if (auto* p = doc->get_as<toml::table>(profile)) local.merge_from_table(*p);
    return local;
}

namespace {

std::optional<uint64_t> env_u64(const char* name) {
    auto v = env_nonblank(name);
    if (!v) return std::nullopt;
    auto s = text::trim(*v);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must fill the whole trimmed text: "25" is read, while "25x", "-1", "+5" and a
    // value above 2^64-1 give none, and the caller falls back to the profile.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Comma-separated; items trimmed, empty ones dropped.
std::optional<std::vector<std::string>> env_list(const char* name) {
    auto v = env_nonblank(name);
    if (!v) return std::nullopt;
    return text::split_comma_list(*v);
}

std::optional<bool> env_bool(const char* name) {
    auto v = env_nonblank(name);
    if (!v) return std::nullopt;
    // parse_bool has no failure result, so a non-blank value always decides: "no" and "maybe" both
    // give false and still override the profile.
    return parse_bool(*v);
}

}  // namespace

void Config::apply_local_config(const LocalConfig& local) {
    // A value from the environment wins; one that does not parse counts as unset.
    if (auto v = env_nonblank("LLM_PROVIDER")) llm_provider = *v;
    else if (local.llm_provider && !local.llm_provider->empty()) llm_provider = *local.llm_provider;
    if (auto v = env_nonblank("LLM_MODEL")) llm_model = *v;
    else if (local.llm_model && !local.llm_model->empty()) llm_model = *local.llm_model;
    if (auto v = env_list("COLLECTIONS")) collections = *v;
    else if (local.collections) collections = *local.collections;
    // An empty prompt from the file is applied, unlike an empty provider or model, so a profile
    // can switch off a prompt set in the default table.
    if (auto v = env_nonblank("SYSTEM_PROMPT")) system_prompt = *v;
    else if (local.system_prompt) system_prompt = local.system_prompt;
    if (auto v = env_u64("MAX_TOOL_ROUNDS")) max_tool_rounds = *v;
    else if (local.max_tool_rounds) max_tool_rounds = *local.max_tool_rounds;
    if (auto v = env_u64("MAX_CONTEXT_MESSAGES")) max_context_messages = *v;
    else if (local.max_context_messages) max_context_messages = *local.max_context_messages;
    if (auto v = env_bool("SYSTEM_TOOLS")) system_tools.enabled = *v;
    else if (local.system_tools) system_tools.enabled = *local.system_tools;
    if (auto v = env_list("ALLOWED_DIRS")) system_tools.allowed_dirs = *v;
    else if (local.allowed_dirs) system_tools.allowed_dirs = *local.allowed_dirs;
    if (auto v = env_list("ALLOWED_COMMANDS")) system_tools.allowed_commands = *v;
    else if (local.allowed_commands) system_tools.allowed_commands = *local.allowed_commands;
    if (auto v = env_bool("DAEMON")) daemon_enabled = *v;
    else if (local.daemon_enabled) daemon_enabled = *local.daemon_enabled;
    if (auto v = env_u64("DAEMON_TICK")) daemon_tick_secs = *v;
    else if (local.daemon_tick_secs) daemon_tick_secs = *local.daemon_tick_secs;
    // This setting has no environment variable; only the file can change it.
    if (local.auto_inject_specialists_block) auto_inject_specialists_block = *local.auto_inject_specialists_block;
    // A port above 65535 fails the condition and the profile's port is used, so the cast cannot
    // lose bits: 70000 is ignored instead of turning into 4464.
    if (auto v = env_u64("API_PORT"); v && *v <= UINT16_MAX) api_port = static_cast<uint16_t>(*v);
    else if (local.api_port) api_port = *local.api_port;
    if (auto v = env_nonblank("API_HOST")) api_host = *v;
    else if (local.api_host) api_host = *local.api_host;
    // This set lasts only if neither permission file can be read. load_permissions below starts
    // from the built-in set, not from this one, so the two are not combined.
    if (local.permissions) permissions = *local.permissions;
    if (local.active_agent_name) active_agent_name = local.active_agent_name;
    if (local.deployment_id) deployment_id = local.deployment_id;
    if (local.deployment_subdomain) deployment_subdomain = local.deployment_subdomain;
    // The address and the key are filled only while still empty. Values already given to make_new
    // therefore rank above both the environment and the file, the reverse of the settings above.
    if (tovra_url.empty()) {
        if (auto v = env_nonblank("DBAAS_API_URL")) tovra_url = *v;
        else if (local.tovra_url && !local.tovra_url->empty()) tovra_url = *local.tovra_url;
    }
    if (api_key.empty()) {
        if (auto v = env_nonblank("DBAAS_API_KEY")) api_key = *v;
        else if (local.api_key && !local.api_key->empty()) api_key = *local.api_key;
    }
    if (local.webhooks) webhooks = *local.webhooks;

    if (auto p = load_permissions()) permissions = std::move(*p);
}

std::optional<std::string> Config::load_local_string(std::string_view profile, std::string_view key) {
    auto path = config_file_path();
    if (!path) return std::nullopt;
    auto doc = read_toml_file(*path);
    if (!doc) return std::nullopt;
    // A missing table, a missing key and a value that is not a string all move the search on to
    // the default table. An empty string counts as found and ends it.
    for (std::string_view name : {profile, std::string_view("default")}) {
        if (auto* t = doc->get_as<toml::table>(name))
            if (auto v = str_of(t->get(key))) return v;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- writing

void Config::save_local_string(std::string_view profile, std::string_view key, std::string_view value) {
    // A string_view does not convert implicitly to the variant's text alternative, so an owned
    // string is made.
    save_local_value(profile, key, std::string(value));
}

void Config::save_local_value(std::string_view profile, std::string_view key, const LocalValue& value) {
    auto home = vesk_home_dir();
    if (!home) throw VeskError::config("cannot determine home dir");
    if (auto ec = make_home_dir(*home))
        throw VeskError::config(fmt::format("failed to create ~/.tovra_client: {}", ec.message()));
    auto path = *home / "config.toml";
    std::string problem;
    auto doc = read_toml_for_update(path, problem);
    // Going on with an empty document after a failed read would erase the other profiles and any
    // stored key, so the save stops here and the file stays as it is.
    if (!doc) throw VeskError::config(fmt::format("{} - not changed", problem));
    auto* node = doc->get(profile);
    // insert gives an iterator and a flag; the iterator's second is the stored node, so later
    // changes reach the document itself and not a copy.
    if (!node) node = doc->insert(profile, toml::table{}).first->second.as_table();
    auto* table = node->as_table();
    // A profile name already used for a plain value, as in work = 1, ends here instead of being
    // overwritten by a table.
    if (!table) throw VeskError::config("profile section is not a table");
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // TOML integers are signed 64-bit, so a larger count is capped at INT64_MAX; a plain
            // cast would make it negative and int_of would then ignore it on reading. Flags and
            // texts keep the types that bool_of and str_of look for.
            if constexpr (std::is_same_v<T, uint64_t>)
                table->insert_or_assign(key, static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)));
            else
                table->insert_or_assign(key, v);
        },
        value);
    auto text = to_toml_text(*doc);
    try {
        files::write_file_whole(path, text, HOME_FILE_MODE);
    } catch (const std::exception& e) {
        // Callers are promised a VeskError, so whatever the write throws is translated.
        throw VeskError::config(fmt::format("write config: {}", io_error_text(e)));
    }
}

void Config::ensure_local_config() const {
    auto home = vesk_home_dir();
    if (!home) return;
    std::error_code ec = make_home_dir(*home);
    if (ec) {
        log_config(log::ERROR,
                   fmt::format("failed to create ~/.tovra_client directory: {} - config will not be persisted",
                               ec.message()),
                   true);
        // The permission files live under the same home, so they are not attempted either; the
        // session carries on with its settings in memory.
        return;
    }
    auto path = *home / "config.toml";
    // Only a file known to be absent is created. An existing one is not rewritten here, not even
    // if it is broken, and a failed lookup skips the creation too.
    if (!fs::exists(path, ec) && !ec) {
        toml::table t;
        // An empty provider or model is left out, which reads back the same, since
        // merge_from_table ignores an empty one. The database address and key are not part of this
        // first file; save_deployment_to_local_config adds them.
        if (!llm_provider.empty()) t.insert("llm_provider", llm_provider);
        if (!llm_model.empty()) t.insert("llm_model", llm_model);
        auto as_int = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
        t.insert("max_tool_rounds", as_int(max_tool_rounds));
        t.insert("max_context_messages", as_int(max_context_messages));
        t.insert("system_tools", system_tools.enabled);
        t.insert("daemon_enabled", daemon_enabled);
        t.insert("daemon_tick_secs", as_int(daemon_tick_secs));
        t.insert("api_host", api_host);
        t.insert("api_port", static_cast<int64_t>(api_port));
        toml::table doc;
        // The values go under the session's own profile name, so a default table appears only when
        // that is the profile in use.
        doc.insert(profile, std::move(t));
        try {
            files::write_file_whole(path, to_toml_text(doc), HOME_FILE_MODE);
            log_config(log::INFO, fmt::format("created {}", path.string()), false);
        } catch (const std::exception& e) {
            log_config(log::ERROR, fmt::format("failed to write {}: {}", path.string(), io_error_text(e)), true);
        }
    }

    // This part runs whether config.toml was just created, was already there or could not be
    // written.
    make_home_dir(*home / ".permissions");
    auto [local, remote] = permissions.split_local_remote();
    auto write_missing = [](const fs::path& p, const Permissions& half) {
        std::error_code e;
        // A failed lookup is treated like an existing file, so one whose state is unknown is left
        // alone. Each half is checked by itself: if only remote.toml was deleted, it is written
        // from the current set and local.toml keeps its edits.
        if (fs::exists(p, e) || e) return;
        try {
            files::write_file_whole(p, half.to_toml(), HOME_FILE_MODE);
        } catch (const std::exception&) {
            // a missing permission file is written again at the next start
        }
    };
    write_missing(*home / ".permissions" / "local.toml", local);
    write_missing(*home / ".permissions" / "remote.toml", remote);
}

void Config::save_deployment_to_local_config() const {
    auto path = config_file_path();
    if (!path) return;
    if (auto ec = make_home_dir(path->parent_path())) {
        log_config(log::ERROR,
                   fmt::format("failed to create config dir {}: {}", path->parent_path().string(), ec.message()),
                   true);
        return;
    }
    std::string problem;
    auto doc = read_toml_for_update(*path, problem);
    if (!doc) {
        log_config(log::WARN, fmt::format("{} - connection will not be saved", problem), true);
        return;
    }
    auto* node = doc->get(profile);
    if (!node) node = doc->insert(profile, toml::table{}).first->second.as_table();
    if (auto* t = node->as_table()) {
        // A field without a value is erased, not left as it was. Otherwise the agent or subdomain
        // of an earlier connection could stay in the file beside the new connection's address and
        // key.
        auto set_or_erase = [&](const char* key, const std::optional<std::string>& v) {
            if (v) t->insert_or_assign(key, *v);
            else t->erase(key);
        };
        set_or_erase("deployment_id", deployment_id);
        set_or_erase("deployment_subdomain", deployment_subdomain);
        set_or_erase("active_agent_name", active_agent_name);
        // Empty text stands for no value in these two, so it is turned into none and erased. The
        // next load then takes the default table's entry, if there is one.
        set_or_erase("tovra_url", tovra_url.empty() ? std::nullopt : std::optional(tovra_url));
        set_or_erase("api_key", api_key.empty() ? std::nullopt : std::optional(api_key));
    }
    std::string text;
    try {
        // The text is complete before the file is touched, so a failure here leaves the old
        // contents in place.
        text = to_toml_text(*doc);
    } catch (const std::exception& e) {
        log_config(log::ERROR,
                   fmt::format("failed to serialize deployment config - connection will not be saved: {}", e.what()),
                   true);
        return;
    }
    try {
        // Private from the first byte: the temporary file is created with
        // these bits, so the key is never readable by others, not even briefly.
        files::write_file_whole(*path, text, HOME_FILE_MODE);
    } catch (const std::exception& e) {
        log_config(log::ERROR, fmt::format("failed to save deployment config to {}: {}", path->string(), io_error_text(e)),
                   true);
    }
}

// The result says whether the file was written; failures do not reach the caller as exceptions
// from the write. An absent or empty provider or model leaves the stored one alone, in contrast to
// save_deployment_to_local_config, which erases fields without a value.
bool update_local_config_fields(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                                std::string_view profile) {
    auto path = config_file_path();
    if (!path) return false;
    make_home_dir(path->parent_path());
    std::string problem;
    auto doc = read_toml_for_update(*path, problem);
    if (!doc) {
        log_config(log::WARN, fmt::format("{} - provider and model not saved", problem), true);
        return false;
    }
    auto* node = doc->get(profile);
    if (!node) node = doc->insert(profile, toml::table{}).first->second.as_table();
    if (auto* t = node->as_table()) {
        if (provider && !provider->empty()) t->insert_or_assign("llm_provider", *provider);
        if (model && !model->empty()) t->insert_or_assign("llm_model", *model);
    }
    try {
        files::write_file_whole(*path, to_toml_text(*doc), HOME_FILE_MODE);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- permission files

std::optional<Permissions> Config::load_permissions() {
    auto local = local_permissions_path();
    auto remote = remote_permissions_path();
    if (!local || !remote) return std::nullopt;
    // Starting from the built-in set means one readable file is enough: the half that could not be
    // read keeps its defaults.
    auto p = Permissions::make_default();
    bool loaded = false;
    for (const auto& path : {*local, *remote}) {
        if (auto t = read_toml_file(path)) {
            p.merge_from_table(*t);
            loaded = true;
        }
    }
    // None is kept apart from a set equal to the defaults, because apply_local_config replaces the
    // profile's permissions whenever it gets a set.
    if (!loaded) return std::nullopt;
    return p;
}

void Config::save_permissions(const Permissions& permissions) {
    auto home = vesk_home_dir();
    if (!home) throw VeskError::config("cannot determine home dir");
    auto dir = *home / ".permissions";
    // This also creates the client home when it is missing, so saving permissions does not depend
    // on ensure_local_config having run.
    if (auto ec = make_home_dir(dir))
        throw VeskError::config(fmt::format("failed to create .permissions dir: {}", ec.message()));
    auto [local, remote] = permissions.split_local_remote();
    try {
        files::write_file_whole(dir / "local.toml", local.to_toml(), HOME_FILE_MODE);
    } catch (const std::exception& e) {
        throw VeskError::config(fmt::format("write local.toml: {}", io_error_text(e)));
    }
    try {
        // The files are written one after the other, so an exception from here means that
        // local.toml already holds the new set while remote.toml was not saved.
        files::write_file_whole(dir / "remote.toml", remote.to_toml(), HOME_FILE_MODE);
    } catch (const std::exception& e) {
        throw VeskError::config(fmt::format("write remote.toml: {}", io_error_text(e)));
    }
}

}  // namespace vesk::config
