// settings.cpp — the fake server's configuration, providers, models and stored
// functions. The configuration is kept: a model or provider set through PATCH
// /config is what the next GET /config answers, and a key stored through PUT
// /config/tovra makes its provider configured. The scenario's "settings"
// object, when given, is merged over the starting configuration.
#include <charconv>

#include "fake.hpp"

namespace fake {

namespace {

struct Settings {
    // A reference, so assigning to it writes the Fake's own object, which must outlive the
    // handlers.
    json& config;                 // the answer of GET /config (Fake::config)
    json keys = json::object();   // provider -> stored API key
    json extra = json::object();  // other PATCHed keys, as sent
};

// Both tables are static, so the returned reference stays valid after the call. An unknown
// provider gets an empty list, just as gemini does.
const json& models_of(const std::string& provider) {
    static const json models = {
        {"openai", {"gpt-4o", "gpt-4o-mini", "gpt-4.1", "gpt-5", "gpt-4o-realtime-preview"}},
        {"anthropic", {"claude-sonnet-4-20250514", "claude-3-5-haiku-20241022"}},
        {"gemini", json::array()},
    };
    static const json none = json::array();
    auto it = models.find(provider);
    return it == models.end() ? none : *it;
}

// A stored empty string counts as no key, so sending an empty key turns a provider back to not
// configured.
bool has_key(const Settings& s, const std::string& provider) {
    auto it = s.keys.find(provider);
    return it != s.keys.end() && it->is_string() && !it->get<std::string>().empty();
}

// The answer does not depend on the stored key: openai gives a model_count of 5, an unknown name
// 0.
json key_check(const std::string& provider) {
    return {{"status", "ok"}, {"verified", true}, {"model_count", models_of(provider).size()}};
}

std::optional<uint64_t> number(const std::string& text) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "12x" stops before the end, "-1" fails an unsigned parse,
    // and a value over 64 bits reports an error.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The setting a PATCH names, or an error text.
std::optional<std::string> apply(Settings& s, const std::string& key, const std::string& value) {
    // The caller must hold fake.mu. nullopt means the value was stored; each check comes before
    // its write, so a refused value leaves the old setting in place.
    auto& c = s.config;
    if (key == "model") {
        c["llm_model"] = value;
    } else if (key == "provider") {
        c["llm_provider"] = value;
    } else if (key == "max-rounds" || key == "max-context" || key == "daemon-tick") {
        auto n = number(value);
        if (!n) return "invalid number";
        if (key == "max-rounds") c["max_tool_rounds"] = *n;
        else if (key == "max-context") c["max_context_messages"] = *n;
        else s.extra[key] = *n;
    } else if (key == "system-tools" || key == "daemon" || key == "vendor-apis" || key == "local-vendor-tools") {
        if (value != "on" && value != "off") return "expected on or off";
        s.extra[key] = value == "on";
    } else if (key.ends_with("-key") || key.ends_with("_key")) {
        // The name ends at the first dash or underscore, so "openai-key" and "openai_api_key" both
        // store under "openai".
        auto provider = key.substr(0, key.find_first_of("-_"));
        s.keys[provider] = value;
    } else if (key == "perm" || key == "system-prompt" || key == "name") {
        s.extra[key] = value;
    } else {
        return "unknown setting: " + key;
    }
    return std::nullopt;
}

}  // namespace

void install_settings(httplib::Server& server, Fake& fake) {
    auto store = std::make_shared<Settings>(Settings{fake.config});
    store->keys["openai"] = "sk-fake-openai";
    json start = {{"tovra_url", ""},
                  {"llm_provider", "openai"},
                  {"llm_model", "gpt-4o"},
                  {"collections", json::array()},
                  {"max_tool_rounds", 25},
                  {"max_context_messages", 50}};
    // A merge patch: {"max_tool_rounds": 5} changes that member alone, null removes a member, and
    // an array replaces the whole old one.
    start.merge_patch(fake.scenario.value("settings", json::object()));
    store->config = std::move(start);
    // Both functions run with fake.mu already held by their caller, so they take no lock. Loading
    // happens after this setup, so saved values win over the scenario's; a member absent from the
    // file keeps its present value.
    fake.kept["settings"] = {
        [store] { return json{{"config", store->config}, {"keys", store->keys}, {"extra", store->extra}}; },
        [store](const json& j) {
            store->config = j.value("config", store->config);
            store->keys = j.value("keys", store->keys);
            store->extra = j.value("extra", store->extra);
        }};

    server.Get("/config", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        // A copy, so the address filled in below stays out of the stored configuration. fake.base
        // is read per request because it is set only after the routes are installed.
        json answer = store->config;
        // The database the session works against: this server itself, unless told.
        if (answer["tovra_url"] == "") answer["tovra_url"] = fake.base;
        reply(res, 200, answer);
    });
    server.Post("/config/sync", [](const httplib::Request&, httplib::Response& res) { reply(res, 200, json::object()); });
    server.Patch("/config", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto body = body_of(req);
        auto key = body.value("key", std::string());
        // The value arrives as text even for a number, as in "30" for max-rounds.
        auto value = body.value("value", std::string());
        std::lock_guard lock(fake.mu);
        if (auto problem = apply(*store, key, value)) return reply(res, 400, {{"error", *problem}});
        reply(res, 200, {{"ok", true}});
    });
    // The public view of the database's provider settings: a stored key only shows as set.
    server.Get("/config/tovra", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        json answer = json::object();
        for (std::string p : {"openai", "anthropic", "gemini", "perplexity"})
            answer[p + "_api_key"] = has_key(*store, p) ? "********" : "";
        reply(res, 200, answer);
    });
    server.Put("/config/tovra", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        json checks = json::object();
        std::lock_guard lock(fake.mu);
        const json body = body_of(req);  // items() would outlive a temporary body
        for (const auto& [k, v] : body.items()) {
            // Other members are skipped without an error and get no entry in the checks.
            if (!k.ends_with("_api_key") || !v.is_string()) continue;
            // Cuts the 8 characters of "_api_key": "openai_api_key" gives "openai".
            auto provider = k.substr(0, k.size() - 8);
            store->keys[provider] = v;
            checks[provider] = key_check(provider);
        }
        reply(res, 200, {{"provider_checks", checks}});
    });
    server.Get("/providers", [&fake, store](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(fake.mu);
        json list = json::array();
        for (const auto& [p, key] : store->keys.items()) {
            if (!has_key(*store, p)) continue;
            const auto& models = models_of(p);
            list.push_back({{"name", p},
                            {"default_model", models.empty() ? json(nullptr) : models[0]},
                            {"status", key_check(p)}});
        }
        reply(res, 200, {{"providers", list}});
    });
    server.Get("/models", [&fake, store](const httplib::Request& req, httplib::Response& res) {
        auto provider = req.get_param_value("provider");
        std::lock_guard lock(fake.mu);
        json answer = {{"provider", provider}, {"models", models_of(provider)}};
        // Without a saved state only openai starts with a key, so asking for anthropic answers 200
        // with an empty list and not_configured, although the table has two models. A missing
        // parameter reads as empty text and takes the same path.
        if (!has_key(*store, provider)) {
            answer["models"] = json::array();
            answer["status"] = {{"status", "not_configured"}, {"verified", false}};
        }
        reply(res, 200, answer);
    });

    // The tool catalogues (GET /tools, GET /tools/server) are data.cpp's, beside their execute routes.
    json functions = {{"functions", json::array({{{"label", "daily_report"},
                                                  {"description", "Summarise yesterday's orders"}},
                                                 {{"label", "cleanup"}, {"description", "Drop expired sessions"}}})}};
    // Captured by copy because the local is gone once this function returns.
    server.Get("/functions", [functions](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, functions);
    });
}

}  // namespace fake
