// Webhooks through the server's tools: outbound webhooks (the server POSTs
// its events to the user's URL, signed with a shared secret) and inbound
// receivers (named endpoints on the server that verify a POST and run a
// stored function).
#include <fmt/format.h>

#include "cli/agent_ops.hpp"
#include "cli/colored.hpp"
#include "cli_agent.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

using colored::bold;
using colored::dim;
using colored::green;
using colored::reset;
using colored::yellow;

// Returned by the register builder when the name is empty. A missing flag gets its own shorter
// message instead.
constexpr std::string_view REGISTER_USAGE = "Usage: /webhook register <name> --event X --url Y --secret Z [--agent-id A]";
constexpr std::string_view UPDATE_USAGE =
    "Usage: /webhook update <id> [--enabled on|off] [--url ...] [--secret ...] [--event ...]";
constexpr std::string_view RECEIVER_USAGE =
    "Usage: /webhook receiver register <name> --function-label <label> --secret <hmac> [--signature-header <h>] "
    "[--algorithm <a>] [--enabled <true|false>]";
// A fixed text, so the printed mask gives away neither the value nor its length.
constexpr std::string_view MASK = "***";

// The server dials this URL: only http(s), checked before anything is sent.
std::expected<std::string, std::string> url_value(std::string_view value) {
    if (value.starts_with("http://") || value.starts_with("https://")) return std::string(value);
    return std::unexpected(fmt::format("--url must start with http:// or https://, got '{}'", value));
}

// Matches a word anywhere in the lower-cased key, so "Signing_Secret" and "api_key" match, and so
// does "token_count". mask_secret_members would rather hide a harmless member than print a secret
// one.
bool names_a_secret(std::string_view key) {
    auto k = text::to_lower_ascii(key);
    for (std::string_view word : {"secret", "token", "password", "key"})
        if (k.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// The checks run in the order name, event, url, secret, and the first failure is the one reported.
// Nothing reaches params until all four have passed.
std::expected<Json, std::string> build_register_webhook_params(std::string_view name, std::span<const FlagPair> pairs) {
    if (name.empty()) return std::unexpected(std::string(REGISTER_USAGE));
    auto event = first_value(pairs, {"event-type", "event"});
    if (!event) return std::unexpected(std::string("missing --event <event-type>"));
    auto url = first_value(pairs, {"url"});
    if (!url) return std::unexpected(std::string("missing --url"));
    auto checked = url_value(*url);
    if (!checked) return std::unexpected(checked.error());
    // An absent flag and an empty value are told apart so that each gets a fitting message.
    auto secret = first_value(pairs, {"secret"});
    if (!secret) return std::unexpected(std::string("missing --secret"));
    if (secret->empty()) return std::unexpected(std::string("--secret must not be empty"));
    Json params{{"name", name}, {"event_type", *event}, {"url", *checked}, {"secret", *secret}};
    // Each match overwrites the one before, so "--agent-id a --agent-id b" sends b. Without the
    // flag no agent_id member is sent.
    for (const auto& [flag, value] : pairs)
        if (is_one_of(flag, {"agent-id", "agent_id"})) params["agent_id"] = value;
    if (auto error = set_first_enabled(params, pairs)) return std::unexpected(*error);
    return params;
}

std::expected<Json, std::string> build_update_webhook_params(std::string_view id, std::span<const FlagPair> pairs) {
    Json params{{"id", id}};
    for (const auto& [flag, value] : pairs) {
        if (flag == "url") {
            auto checked = url_value(value);
            if (!checked) return std::unexpected(checked.error());
            params["url"] = *checked;
        } else if (flag == "name") {
            params["name"] = value;
        } else if (is_one_of(flag, {"event", "event-type"})) {
            params["event_type"] = value;
        } else if (flag == "secret") {
            params["secret"] = value;
        } else if (flag == "enabled") {
            // A value that enabled_value refuses ends the build with its error, and the members
            // collected so far are dropped.
            auto on = enabled_value(value);
            if (!on) return std::unexpected(on.error());
            params["enabled"] = *on;
        } else if (is_one_of(flag, {"agent-id", "agent_id"})) {
            params["agent_id"] = value;
        }
    }
    return params;
}

std::expected<Json, std::string> build_register_webhook_receiver_params(std::string_view name,
                                                                        std::span<const FlagPair> pairs) {
    // An empty name needs its own check, because the character loop below would pass it without
    // finding anything wrong.
    if (name.empty()) return std::unexpected(std::string(RECEIVER_USAGE));
    // The name becomes a path segment of the receiving URL.
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-')
            return std::unexpected(std::string("Invalid <name>: must match [A-Za-z0-9_-]+ (URL-safe path segment)"));
    auto label = first_value(pairs, {"function-label"});
    if (!label) return std::unexpected(std::string("Missing --function-label <label>"));
    if (label->empty()) return std::unexpected(std::string("--function-label must not be empty"));
    auto secret = first_value(pairs, {"secret"});
    if (!secret) return std::unexpected(std::string("Missing --secret <hmac-key>"));
    if (secret->empty()) return std::unexpected(std::string("--secret must not be empty"));
    Json params{{"name", name}, {"function_label", *label}, {"secret", *secret}};
    // The optional members are left out when their flags are absent instead of being filled with a
    // default here.
    if (auto header = first_value(pairs, {"signature-header"})) params["signature_header"] = *header;
    if (auto algorithm = first_value(pairs, {"algorithm"})) params["algorithm"] = *algorithm;
    // Case is ignored: "Yes" and "1" enable, "OFF" and "0" disable. Any other word, an empty one
    // included, is an error that quotes the text as typed. With no flag the request has no enabled
    // member.
    if (auto enabled = first_value(pairs, {"enabled"})) {
        auto word = text::to_lower_ascii(*enabled);
        if (word == "true" || word == "yes" || word == "on" || word == "1")
            params["enabled"] = true;
        else if (word == "false" || word == "no" || word == "off" || word == "0")
            params["enabled"] = false;
        else
            return std::unexpected(fmt::format("--enabled must be true|false (got '{}')", *enabled));
    }
    return params;
}

// Builds a masked copy by recursion and leaves its input unchanged.
// {"url":"u","secret":"abc","items":[{"api_key":null}]} keeps u and the null, while abc becomes
// ***.
Json mask_secret_members(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(mask_secret_members(v));
        return out;
    }
    // Strings, numbers, booleans and null end the recursion and are copied as they are.
    if (!value.is_object()) return value;
    Json out = Json::object();
    // A value under a secret-looking key is replaced whole, even when it is an object or array.
    // Null is kept, so the listing still shows that nothing is set.
    for (const auto& [key, v] : value.items())
        out[key] = names_a_secret(key) && !v.is_null() ? Json(MASK) : mask_secret_members(v);
    return out;
}

std::string format_webhook_receivers(const Json& result) {
    const auto& items = member(result, "items");
    // A missing or non-array "items" is handled like an empty one, so the count and the loop below
    // work on a filled array.
    if (!items.is_array() || items.empty()) return note_line("No webhook receivers registered.");
    std::string out = fmt::format("{}Webhook receivers:{} {}({} total){}\n", bold, reset, dim, items.size(), reset);
    for (const auto& item : items) {
        // Only an explicit false reads as disabled. A receiver whose answer lacks the member is
        // shown as enabled.
        auto state = member(item, "enabled") == Json(false) ? "disabled" : "enabled";
        out += fmt::format("  {}{}{} {}id={} fn={} header={} {}{}\n", bold, text_of(item, "name", "?"), reset, dim,
                           text_of(item, "id", "?"), text_of(item, "function_label", "?"),
                           text_of(item, "signature_header", "X-Hub-Signature-256"), state, reset);
    }
    return out;
}

std::string join_server_address(std::string_view base, std::string_view address) {
    auto b = text::trim_trailing_slashes(base);
    // An address that carries its own scheme is complete, and with an empty base there is nothing
    // to prepend. Both come back unchanged.
    if (b.empty() || address.find("://") != std::string_view::npos) return std::string(address);
    if (address.starts_with('/')) return std::string(b) + std::string(address);
    return std::string(b) + "/" + std::string(address);
}

std::string format_receiver_registered(const Json& result, std::string_view base) {
    const auto& url = member(result, "url");
    // The type test must come first, since get_ref throws on a value that is not a string.
    // Cleaning follows the join, so it covers the base as well as the server's part.
    auto where = url.is_string() ? clean(join_server_address(base, url.get_ref<const std::string&>()))
                                 : std::string("(url not returned)");
    return success_line("Inbound webhook receiver registered:", " " + text_of(result, "id", "?")) +
           fmt::format("  POST events here: {}\n", where);
}

std::string format_webhook_test(const Json& result, std::string_view id) {
    // Green needs a boolean true; a missing or different "ok" gives yellow.
    auto colour = member(result, "ok") == Json(true) ? green : yellow;
    return fmt::format("{}Test fired \u2014 {} returned status {}.{}\n", colour, clean(id), count_of(result, "status"),
                       reset);
}

// The whole answer is printed as JSON, so it goes through mask_secret_members first.
const Command webhooks_list{"list_webhooks", "Failed:", [](std::string_view) -> Request { return Json::object(); },
                            [](const Json& result, const Json&, std::string_view) {
                                return pretty_json(mask_secret_members(result));
                            }};

// No usage text is handed to built, because the builder itself answers an empty name with
// REGISTER_USAGE.
const Command webhook_register{"register_webhook", "Failed:", built(build_register_webhook_params, std::nullopt),
                               [](const Json& result, const Json&, std::string_view) {
                                   return success_line("Webhook registered:", " " + text_of(result, "id", "?"));
                               }};

// The usage text is passed here because the update builder has no check for an empty id.
const Command webhook_update{"update_webhook", "Failed:", built(build_update_webhook_params, UPDATE_USAGE),
                             says("Webhook updated.")};

// Running this command asks nothing; the confirmation is in cmd_webhook_delete.
const Command webhook_delete{"delete_webhook", "Failed:",
                             id_only("Usage: /webhook delete <id>", [](std::string_view id) { return Json{{"id", id}}; }),
                             says("Webhook deleted.")};

const Command webhook_test{"test_webhook", "Failed:",
                           id_only("Usage: /webhook test <id>", [](std::string_view id) { return Json{{"id", id}}; }),
                           [](const Json& result, const Json&, std::string_view id) {
                               return format_webhook_test(result, id);
                           }};

const Command webhook_receivers_list{"list_webhook_receivers", "Failed:",
                                     [](std::string_view) -> Request { return Json::object(); },
                                     [](const Json& result, const Json&, std::string_view) {
                                         return format_webhook_receivers(result);
                                     }};

const Command webhook_receiver_delete{
    "delete_webhook_receiver", "Failed:",
    id_only("Usage: /webhook receiver delete <id>", [](std::string_view id) { return Json{{"id", id}}; }),
    says("Webhook receiver deleted.")};

void cmd_webhook_receiver_register(const CliAgent& agent, std::string_view arg, const Out& out) {
    // The answer's address may be relative to the server the session works against.
    const Command command{"register_webhook_receiver", "Failed:",
                          built(build_register_webhook_receiver_params, std::nullopt),
                          [base = agent.config().tovra_url](const Json& result, const Json&, std::string_view) {
                              return format_receiver_registered(result, base);
                          }};
    run(agent, command, arg, out);
}

void cmd_webhook_delete(CliAgent& agent, std::string_view id) {
    // Tested before the question, so the user is not asked to confirm deleting an unnamed webhook.
    if (id.empty()) return print_out(usage("Usage: /webhook delete <id>"));
    if (confirm_plain(fmt::format("Delete webhook '{}'?", clean(id)))) run(agent, webhook_delete, id);
}

void cmd_webhook_receiver_delete(CliAgent& agent, std::string_view id) {
    if (id.empty()) return print_out(usage("Usage: /webhook receiver delete <id>"));
    // The cleaned id is only for display; run gets the id as it was passed in. Declining sends
    // nothing.
    if (confirm_plain(fmt::format("Delete webhook receiver '{}'? (incoming POSTs will start 404'ing)", clean(id))))
        run(agent, webhook_receiver_delete, id);
}

}  // namespace vesk::cli::agent_ops
