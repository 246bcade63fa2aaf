// An agent's end customers: publishing the agent as a public chat endpoint,
// minting a customer token the way a customer's page would, the customer
// sessions the server keeps and each customer's key-value memory.
#include <cctype>

#include <fmt/format.h>

#include "api/client.hpp"
#include "record.hpp"
#include "cli/agent_ops.hpp"
#include "cli/colored.hpp"
#include "cli_agent.hpp"
#include "platform/http.hpp"
#include "render.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

namespace http = platform::http;
using colored::bold;
using colored::dim;
using colored::green;
using colored::reset;

// Shared by the publish usage line and the error for missing origins, so both show the same
// example.
constexpr std::string_view EXAMPLE_ORIGINS = "https://shop.example.com,https://www.example.com";
constexpr std::string_view TOKEN_USAGE = "Usage: /agent customer-token <id> [--customer-id X] [--origin https://...]";
constexpr std::string_view SESSIONS_LIST_USAGE = "Usage: /sessions list <agent-id> [--limit N] [--since-hours N]";
constexpr std::string_view SESSIONS_MESSAGES_USAGE = "Usage: /sessions messages <agent-id> <customer-id> [--limit N]";
constexpr std::string_view EXPORT_USAGE = "Usage: /export-session <agent-id> <customer-id> [--format json|markdown]";
constexpr std::string_view MEMORY_SET_USAGE = "Usage: /memory customer set <agent-id> <customer-id> <key> <value...>";
constexpr std::string_view MEMORY_GET_USAGE = "Usage: /memory customer get <agent-id> <customer-id> <key>";
constexpr std::string_view MEMORY_LIST_USAGE = "Usage: /memory customer list <agent-id> <customer-id>";
constexpr std::string_view MEMORY_SEARCH_USAGE = "Usage: /memory customer search <agent-id> <customer-id> <query...>";
constexpr std::string_view MEMORY_DELETE_USAGE = "Usage: /memory customer delete <agent-id> <customer-id> <key>";

std::string publish_usage() {
    return fmt::format("Usage: /agent publish <id> --origins {} [--token-ttl N] [--token-rate N] [--chat-rate N] "
                       "[--anonymous] [--any-origin]",
                       EXAMPLE_ORIGINS);
}

// Each rule lists the accepted spellings of a flag and the request member it fills.
// build_publish_params walks this table itself and reads every value as a count, so a rule of
// another kind added here would need a change there too.
const FlagRule PUBLISH_LIMITS[] = {
    {{"token-ttl", "customer-token-ttl", "customer-token-ttl-seconds"}, "customer_token_ttl_seconds", ValueRule::Count},
    {{"token-rate", "token-rate-limit-per-minute"}, "token_rate_limit_per_minute", ValueRule::Count},
    {{"chat-rate", "chat-rate-limit-per-minute"}, "chat_rate_limit_per_minute", ValueRule::Count},
};

// Unlike the publish limits, these rules are handed to apply_flags, which does the matching and
// the conversion.
const FlagRule SESSION_LIST_RULES[] = {
    {{"limit"}, "limit", ValueRule::Count},
    {{"since", "since-hours"}, "since_hours", ValueRule::Count},
};

// Both addresses are cleaned before printing because they contain the configured base. `indent`
// lets the same two lines stand alone or sit under the publish confirmation.
std::string addresses(std::string_view base, std::string_view id, std::string_view indent) {
    return fmt::format("{}{}customer_token mint:{} {}\n{}{}chat endpoint:{}       {}\n", indent, dim, reset,
                       clean(build_customer_token_url(base, id)), indent, dim, reset,
                       clean(build_public_chat_url(base, id)));
}

// The cast matters: std::isspace is undefined for negative values, which a plain char can hold for
// bytes of non-ASCII text.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first `n - 1` parts cut at single white-space characters, then the
// rest trimmed; none when a part is empty.
std::optional<std::vector<std::string>> split_parts(std::string_view text, size_t n) {
    // With n = 4, "a1 c7 color dark blue" gives "a1", "c7", "color" and "dark blue". Two spaces
    // between the first two words would make the second part empty, and the whole text would be
    // refused.
    text = text::trim(text);
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop stops after n - 1 cuts, which is why white space inside the last part survives. `n`
    // must be at least 1.
    for (size_t i = 0; i < text.size() && parts.size() + 1 < n; ++i) {
        if (!is_space(text[i])) continue;
        parts.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    // Too few cuts means too few words, so the caller can index all n parts once a result is
    // returned.
    if (parts.size() + 1 < n) return std::nullopt;
    parts.emplace_back(text::trim(text.substr(start)));
    for (const auto& p : parts)
        if (p.empty()) return std::nullopt;
    return parts;
}

// A parser's arguments, or the usage line.
using MemoryParser = std::optional<CustomerMemoryArgs> (*)(std::string_view);
std::function<Request(std::string_view)> memory_request(MemoryParser parse, std::string_view usage_text,
                                                        std::initializer_list<std::string_view> members) {
    // The list must be copied: the array behind an initializer_list is gone once the command's
    // construction is over, while the returned function runs much later. The names and
    // `usage_text` remain views, so they have to refer to text that lasts, such as the literals
    // used here.
    std::vector<std::string_view> keys(members);
    return [parse, usage_text, keys](std::string_view arg) -> Request {
        auto args = parse(arg);
        if (!args) return std::unexpected(usage(usage_text));
        Json params{{"agent_id", args->agent_id}, {"customer_id", args->customer_id}};
        // Any member name other than "key" receives the value, so a name meant for another field
        // of the arguments would need its own case here.
        for (auto k : keys) params[std::string(k)] = k == "key" ? args->key : args->value;
        return params;
    };
}

// The key is taken from the request, since an answer that found nothing has no key to show.
std::string no_memory_at(const Json& params) {
    return note_line(fmt::format("(no memory at key '{}')", clean(params.value("key", std::string()))));
}

}  // namespace

// --- Publishing and customer tokens ----------------------------------------------------

std::expected<Json, std::string> build_publish_params(std::string_view id, std::span<const FlagPair> pairs) {
    Json origins = Json::array();
    // Being open to every origin has to be asked for by its own flag, and that flag wins: when it
    // is present, a list in `--origins` is not even read.
    if (first_value(pairs, {"any-origin"})) {
        origins.push_back("*");
    } else {
        if (auto listed = first_value(pairs, {"origins"}))
            for (auto& o : text::split_comma_list(*listed)) origins.push_back(std::move(o));
        // Covers both a missing flag and a list that splits into nothing, so the request never
        // carries an empty allowed_origins.
        if (origins.empty())
            return std::unexpected(
                fmt::format("missing --origins {} (or --any-origin for fully public)", EXAMPLE_ORIGINS));
    }
    // Anonymous access is off unless asked for. The short flag counts by its presence; only
    // without it is `--anonymous-allowed` read, and a value that parse_onoff cannot make out
    // leaves access off.
    bool anonymous = false;
    if (first_value(pairs, {"anonymous"}))
        anonymous = true;
    else if (auto allowed = first_value(pairs, {"anonymous-allowed"}))
        anonymous = parse_onoff(*allowed).value_or(false);
    // Publishing and unpublishing use the same tool and differ in `enabled`; this side also sends
    // the origins and the anonymous setting each time, even when the latter was not given.
    Json params{{"agent_id", id}, {"enabled", true}, {"anonymous_allowed", anonymous}, {"allowed_origins", origins}};
    // Every pair is held against every limit rule. Flags handled above match none of them and pass
    // through, a repeated limit keeps its last value, and a limit that does not parse stops the
    // publish instead of being dropped.
    for (const auto& [flag, value] : pairs) {
        for (const auto& rule : PUBLISH_LIMITS) {
            if (std::find(rule.flags.begin(), rule.flags.end(), flag) == rule.flags.end()) continue;
            auto n = parse_count(value);
            if (!n) return std::unexpected(fmt::format("--{} must be a positive integer, got '{}'", flag, value));
            params[std::string(rule.member)] = *n;
        }
    }
    return params;
}

// Trailing slashes are trimmed from the base, so a configured address with or without one gives
// the same result and never a doubled slash before "api".
std::string build_public_chat_url(std::string_view base, std::string_view id) {
    return fmt::format("{}/api/agents/{}/chat", text::trim_trailing_slashes(base), api::encode(id));
}

// Used both for display and for the actual mint request, so the address shown to the user is built
// the same way as the one called.
std::string build_customer_token_url(std::string_view base, std::string_view id) {
    return fmt::format("{}/api/agents/{}/customer_token", text::trim_trailing_slashes(base), api::encode(id));
}

// Sends nothing but the id and the switch. The id in the confirmation is the one from the command
// line.
const Command agent_unpublish{
    "set_agent_public_config", "Failed to unpublish:",
    id_only("Usage: /agent unpublish <agent-id>",
            [](std::string_view id) { return Json{{"agent_id", id}, {"enabled", false}}; }),
    [](const Json&, const Json&, std::string_view id) {
        return success_line(fmt::format("Public endpoint disabled for {}.", clean(id)));
    }, {}, TypedId::FirstAgent};

void cmd_agent_publish(const CliAgent& agent, std::string_view arg, const Out& out) {
    // Static so that the text is formatted once and outlives the command built from it below.
    static const std::string usage_text = publish_usage();
    // Built on each call, unlike the constant commands around it, because its formatter needs the
    // agent to find the base address. It captures the agent by reference and is gone when this
    // function returns.
    const Command command{"set_agent_public_config", "Failed to publish:", built(build_publish_params, usage_text),
                          [&agent](const Json&, const Json& params, std::string_view) {
                              // The id comes from the request because the raw argument still holds
                              // the flags behind it.
                              auto id = params.value("agent_id", std::string());
                              return success_line(fmt::format("Agent {} published.", clean(id))) +
                                     addresses(agent.config().tovra_url, id, "  ");
                          }, {}, TypedId::FirstAgent};
    run(agent, command, arg, out);
}

void cmd_agent_public_url(const CliAgent& agent, std::string_view id, const Out& out) {
    if (id.empty()) return out(usage("Usage: /agent public-url <agent-id>"));
    auto base = agent.config().tovra_url;
    // Without a base the result would be a bare path that nobody could call, so this is reported
    // instead.
    if (base.empty()) return out(error_line("No tovra_url configured."));
    out(addresses(base, id, ""));
}

// The errors returned here are finished output lines, unlike the plain messages of the params
// builders, so the caller prints them without styling them again.
std::expected<CustomerTokenArgs, std::string> parse_customer_token_args(std::string_view arg) {
    auto args = flags_with_id(arg, TOKEN_USAGE);
    if (!args) return std::unexpected(args.error());
    // An origin with a line break would end its header and begin another, so the check below
    // refuses bytes under 0x20 and 0x7f. It reads them as unsigned char; as signed values, the
    // bytes of non-ASCII text would be negative and be refused as well.
    CustomerTokenArgs token{args->positional, first_value(args->pairs, {"customer-id"}),
                            first_value(args->pairs, {"origin"})};
    // The origin goes out as a header line of its own.
    if (token.origin && std::ranges::any_of(*token.origin, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return std::unexpected(error_line("--origin must not contain control characters"));
    return token;
}

std::string format_customer_token_answer(int status, std::string_view body) {
    // Anything outside 200 to 299, a redirect included, counts as a rejection and shows the body,
    // since that is where the server's reason would be. The body is not parsed in this case.
    if (status < 200 || status > 299)
        return failure_line(fmt::format("Token mint rejected ({}):", http::status_text(status)), clean(body));
    Json answer;
    try {
        // A member that appears twice resolves to its last value. The catch below turns a body
        // that is not JSON, the empty one included, into a failure line instead of letting the
        // exception leave the command.
        answer = parse_json(body, DuplicateKeys::KeepLast);
    } catch (const std::exception& e) {
        return failure_line("Failed to parse response:", clean(e.what()));
    }
    // Returns the first of two accepted names that is present, as a pointer into `answer`, so it
    // must not outlive it. An answer that is valid JSON but no object, such as a list, yields null
    // for both fields.
    auto pick = [&](std::string_view first, std::string_view second) -> const Json* {
        for (auto key : {first, second})
            if (answer.is_object() && answer.contains(key)) return &answer[std::string(key)];
        return nullptr;
    };
    const Json* token = pick("token", "jwt");
    const Json* expiry = pick("expires_at", "exp");
    // A parsed answer with a good status counts as success even when fields are absent; the lines
    // then say so. The token must be a string, while the expiry is printed as JSON whatever its
    // type: a number appears bare, a string in quotes.
    return success_line("Customer token minted.") +
           fmt::format("  {}jwt:{}        {}\n", dim, reset,
                       token && token->is_string() ? clean(token->get_ref<const std::string&>())
                                                   : "(no token field in response)") +
           fmt::format("  {}expires_at:{} {}\n", dim, reset, expiry ? clean(expiry->dump()) : "(no expires field)");
}

std::string request_customer_token(std::string_view base, const CustomerTokenArgs& args) {
    // As the customer's page sends it: the user's session token stays home.
    auto request = http::Client()
                       .post(build_customer_token_url(base, args.agent_id))
                       .connect_timeout(std::chrono::seconds(10))
                       .json(args.customer_id ? Json{{"customer_id", *args.customer_id}} : Json::object());
    // The header is sent only when an origin was given; parse_customer_token_args has already
    // refused control characters in it, so other callers must do the same.
    if (args.origin) request.header("Origin", *args.origin);
    try {
        auto response = request.send();
        std::string body;
        // Reading the body has its own try so that the status is kept when it fails: a 403 with an
        // unreadable body is still reported as a rejection, not as a network error.
        try {
            body = response.text();
        } catch (const http::BodyError&) {
            // An unreadable body counts as empty (a success then fails to parse).
        }
        return format_customer_token_answer(response.status(), body);
    } catch (const http::TransportError& e) {
        return failure_line("Network error:", clean(e.what()));
    }
}

void cmd_customer_token(const CliAgent& agent, std::string_view arg, const Out& out) {
    auto args = parse_customer_token_args(arg);
    // Arguments are checked before the configuration, so a mistyped command gets its usage line
    // even when no base address is set.
    if (!args) return out(args.error());
    auto base = agent.config().tovra_url;
    if (base.empty()) return out(error_line("No tovra_url configured."));
    out(request_customer_token(base, *args));
}

// --- Customer sessions ------------------------------------------------------------------

std::expected<Json, std::string> build_list_customer_sessions_params(std::string_view id,
                                                                     std::span<const FlagPair> pairs) {
    // The id is placed first and apply_flags adds limit and since_hours to it, or returns the
    // error that stops the request.
    return apply_flags(Json{{"agent_id", id}}, pairs, SESSION_LIST_RULES);
}

// Never fails: missing ids stay empty, and the sessions_messages command turns that into its usage
// line.
SessionsMessagesArgs parse_sessions_messages_args(std::string_view text) {
    auto words = text::split_whitespace(text);
    SessionsMessagesArgs args;
    if (!words.empty()) args.agent_id = words[0];
    if (words.size() > 1) args.customer_id = words[1];
    for (size_t i = 2; i < words.size(); ++i) {
        // Unknown words are stepped over, and so is a `--limit` at the very end, which has no
        // value to read. When a value is there, the increment below moves past it so that it is
        // not examined as a flag.
        if (words[i] != "--limit" || i + 1 >= words.size()) continue;
        args.limit = parse_count(words[++i]);  // an invalid one clears an earlier limit
    }
    return args;
}

std::string format_customer_sessions(const Json& result) {
    const auto& items = member(result, "items");
    // Guards the loop and the count below, as the answer may lack items or hold something other
    // than a list.
    if (!items.is_array() || items.empty()) return note_line("(no customer sessions)");
    // The widths 32, 10 and 26 are repeated in the rows and must change together; the last column
    // is left unpadded.
    std::string out = fmt::format("{}{} {} {} first_activity{}\n", bold, pad("customer_id", 32), pad("messages", 10),
                                  pad("last_activity", 26), reset);
    for (const auto& item : items)
        out += fmt::format("{} {} {} {}\n", pad(cut_bytes(text_of(item, "customer_id", "?"), 32, 31), 32),
                           pad(std::to_string(count_of(item, "message_count")), 10),
                           pad(text_of(item, "last_activity", "?"), 26), text_of(item, "first_activity", "?"));
    return out + "\n" +
           note_line(fmt::format("{} session(s). Drill in with /sessions messages <agent-id> <customer-id>.",
                                 items.size()));
}

std::string format_customer_session_messages(const Json& result) {
    const auto& items = member(result, "items");
    if (!items.is_array() || items.empty()) return note_line("(no messages)");
    std::string out;
    // The server sends the newest first; a transcript reads oldest first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // The role is compared before colour codes are put around it. Roles other than assistant
        // and user, and the question mark for a missing one, stay uncoloured.
        auto role = text_of(*it, "role", "?");
        if (role == "assistant")
            role = fmt::format("{}{}{}", bold, role, reset);
        else if (role == "user")
            role = fmt::format("{}{}{}", green, role, reset);
        // Content that is not a string prints as empty text, but the line with its time and role
        // is kept, so no message vanishes from the transcript.
        const auto& content = member(*it, "content");
        out += fmt::format("[{}] {}: {}\n", text_of(*it, "created_at", "?"), role,
                           content.is_string() ? render::strip_controls(content.get_ref<const std::string&>()) : "");
    }
    return out;
}

const Command sessions_list{"list_customer_sessions", "Failed to list sessions:",
                            built(build_list_customer_sessions_params, SESSIONS_LIST_USAGE),
                            [](const Json& result, const Json&, std::string_view) {
                                return format_customer_sessions(result);
                            }, {}, TypedId::FirstAgent};

const Command sessions_messages{"get_customer_session_messages", "Failed to fetch messages:",
                                [](std::string_view arg) -> Request {
                                    auto args = parse_sessions_messages_args(arg);
                                    // One id is not enough: both are needed to find a session, and
                                    // an empty one means fewer than two words were given.
                                    if (args.agent_id.empty() || args.customer_id.empty())
                                        return std::unexpected(usage(SESSIONS_MESSAGES_USAGE));
                                    Json params{{"agent_id", args.agent_id}, {"customer_id", args.customer_id}};
                                    // Left out unless a valid limit was given, so no number is
                                    // made up here.
                                    if (args.limit) params["limit"] = *args.limit;
                                    return params;
                                },
                                [](const Json& result, const Json&, std::string_view) {
                                    return format_customer_session_messages(result);
                                }, {}, TypedId::FirstAgent};

const Command export_session{"export_customer_session", "Failed:",
                             [](std::string_view arg) -> Request {
                                 auto words = text::split_whitespace(arg);
                                 if (words.size() < 2) return std::unexpected(usage(EXPORT_USAGE));
                                 std::string format = "json";
                                 // The bound makes sure a word follows, so a trailing `--format`
                                 // is ignored and json stays. Of several formats the last one
                                 // wins.
                                 for (size_t i = 2; i + 1 < words.size(); ++i)
                                     if (words[i] == "--format") format = words[++i];
                                 // The format is sent as it was written; no check against the two
                                 // names in the usage line happens here. It is always set, which
                                 // the formatter below depends on.
                                 return Json{{"agent_id", words[0]}, {"customer_id", words[1]}, {"format", format}};
                             },
                             [](const Json& result, const Json& params, std::string_view) {
                                 const auto& body = member(result, "body");
                                 // Reading a missing member of a constant Json with brackets is
                                 // undefined, so this needs the format that the request always
                                 // sets. A markdown export whose body is not text falls back to
                                 // showing the whole answer as JSON.
                                 if (params["format"] != "markdown" || !body.is_string()) return pretty_json(result);
                                 auto text = render::strip_controls(body.get_ref<const std::string&>());
                                 // Makes the output end in a line break without doubling one that
                                 // is already there.
                                 return text.ends_with('\n') ? text : text + "\n";
                             }, {}, TypedId::FirstAgent};

// --- Customer memory --------------------------------------------------------------------

std::optional<CustomerMemoryArgs> parse_customer_memory_set_args(std::string_view text) {
    // Everything after the key belongs to the value, spaces included, which is why this form does
    // not simply split into words.
    auto parts = split_parts(text, 4);
    if (!parts) return std::nullopt;
    return CustomerMemoryArgs{(*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]};
}

std::optional<CustomerMemoryArgs> parse_customer_memory_keyed_args(std::string_view text) {
    // Shared by get and delete. Words after the third are ignored, so "a1 c7 color extra"
    // addresses the key "color".
    auto words = text::split_whitespace(text);
    if (words.size() < 3) return std::nullopt;
    return CustomerMemoryArgs{std::string(words[0]), std::string(words[1]), std::string(words[2]), ""};
}

std::optional<CustomerMemoryArgs> parse_customer_memory_scope_args(std::string_view text) {
    // Listing needs only the agent and the customer; key and value stay empty and are not sent.
    auto words = text::split_whitespace(text);
    if (words.size() < 2) return std::nullopt;
    return CustomerMemoryArgs{std::string(words[0]), std::string(words[1]), "", ""};
}

// Search shares the set form's split, its query in the value's place.
std::optional<CustomerMemoryArgs> parse_customer_memory_search_args(std::string_view text) {
    // With three parts, "a1 c7 blue shoes" gives the query "blue shoes".
    auto parts = split_parts(text, 3);
    if (!parts) return std::nullopt;
    return CustomerMemoryArgs{(*parts)[0], (*parts)[1], "", (*parts)[2]};
}

std::string format_customer_memories(const Json& result) {
    const auto& items = member(result, "memories");
    if (!items.is_array() || items.empty()) return note_line("(no memories)");
    std::string out;
    // Values are printed as JSON, so a string shows in quotes and can be told apart from a number
    // or an object.
    for (const auto& item : items)
        out += fmt::format("  {}{}{} = {}\n", bold, text_of(item, "key", "?"), reset, clean(member(item, "value").dump()));
    return out;
}

// The names in the last list decide which fields are sent beside the two ids; here it is both, for
// get and delete the key alone, and for list none.
const Command customer_memory_set{"customer_memory_set", "Failed:",
                                  memory_request(parse_customer_memory_set_args, MEMORY_SET_USAGE, {"key", "value"}),
                                  says("Stored."), {}, TypedId::FirstAgent};

const Command customer_memory_get{"customer_memory_get", "Failed:",
                                  memory_request(parse_customer_memory_keyed_args, MEMORY_GET_USAGE, {"key"}),
                                  [](const Json& result, const Json& params, std::string_view) {
                                      // A null answer means nothing is stored at the key, so it is
                                      // told apart here before the value member is looked up.
                                      if (result.is_null()) return no_memory_at(params);
                                      return pretty_json(member(result, "value"));
                                  }, {}, TypedId::FirstAgent};

const Command customer_memory_list{"customer_memory_list", "Failed:",
                                   memory_request(parse_customer_memory_scope_args, MEMORY_LIST_USAGE, {}),
                                   [](const Json& result, const Json&, std::string_view) {
                                       return format_customer_memories(result);
                                   }, {}, TypedId::FirstAgent};

const Command customer_memory_search{
    "customer_memory_search", "Failed:",
    [](std::string_view arg) -> Request {
        auto args = parse_customer_memory_search_args(arg);
        if (!args) return std::unexpected(usage(MEMORY_SEARCH_USAGE));
        // The parser keeps the query in the value field, so it is renamed on its way into the
        // request.
        return Json{{"agent_id", args->agent_id}, {"customer_id", args->customer_id}, {"query", args->value}};
    }, {}, {}, TypedId::FirstAgent};

const Command customer_memory_delete{"customer_memory_delete", "Failed:",
                                     memory_request(parse_customer_memory_keyed_args, MEMORY_DELETE_USAGE, {"key"}),
                                     [](const Json& result, const Json& params, std::string_view) {
                                         // Only an explicit true counts as a deletion; any other
                                         // answer is reported as no memory at that key.
                                         if (member(result, "deleted") == Json(true)) return success_line("Deleted.");
                                         return no_memory_at(params);
                                     }};

void cmd_customer_memory_delete(CliAgent& agent, std::string_view arg) {
    // Parsed here to name the key, customer and agent in the question. The command then parses the
    // same text with the same parser, so what the user confirms is what is sent; changing one
    // parser without the other would break that.
    auto args = parse_customer_memory_keyed_args(arg);
    if (!args) return print_out(usage(MEMORY_DELETE_USAGE));
    if (confirm_plain(fmt::format("Delete memory '{}' of customer '{}' (agent '{}')?", clean(args->key),
                                  clean(args->customer_id), clean(args->agent_id))))
        run(agent, customer_memory_delete, arg);
}

}  // namespace vesk::cli::agent_ops
