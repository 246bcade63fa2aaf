// cli/agent_ops.cpp — the operations of one agent as the server's agent
// tools see it: list, detail, update, rename, limits, pause and resume,
// capabilities, usage, and deletion through the agent endpoints.
#include "cli/agent_ops.hpp"

#include <fmt/format.h>

#include "record.hpp"
#include "cli/agents.hpp"
#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/ids.hpp"
#include "cli_agent.hpp"
#include "platform/term/prompts.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

using colored::bold;
using colored::dim;
using colored::green;
using colored::reset;
using colored::yellow;

// A member that carries a JSON object as text ("limits", "capabilities",
// "public_config"); an empty object when it is anything else.
Json embedded_object(const Json& item, std::string_view key) {
    // A missing member, a value that is not text, text that does not parse and text holding
    // something other than an object all end as the same empty object. Callers can look members up
    // in the result without checks and let their own fallback wording cover every case.
    const auto& v = member(item, key);
    if (!v.is_string()) return Json::object();
    auto parsed = try_parse_json(v.get_ref<const std::string&>());
    // Parsing alone is not enough: the text "[1]" is valid JSON but has no named members, so it
    // counts as empty too.
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

// The longest label passed in, max_cost_usd_per_day, is 20 characters, so 21 leaves one blank
// before its value. A longer label needs a wider pad here. The value is written as given, colour
// codes included.
std::string row(std::string_view label, std::string_view value) {
    return fmt::format("  {}{}\n", pad(label, 21), value);
}

// Only a JSON boolean counts. The text "true" or the number 1 gives the fallback, just as an
// absent member does.
std::string bool_or(const Json& v, std::string_view fallback) {
    return v.is_boolean() ? (v.get<bool>() ? "true" : "false") : std::string(fallback);
}

// The JSON library keeps signed and unsigned integers apart, so a signed value is accepted once it
// is known not to be negative. Fractions such as 5.0 are no count. Callers rely on this test
// before they read the value as uint64_t.
bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

// Without the is_count test a stored -1 would be converted to 18446744073709551615; with it, the
// caller's fallback is shown.
std::string count_or(const Json& v, std::string_view fallback) {
    return is_count(v) ? format_token_count(v.get<uint64_t>()) : std::string(fallback);
}

// Same rule as count_or, but with the full digits instead of format_token_count, for rates and
// seconds.
std::string plain_count_or(const Json& v, std::string_view fallback) {
    return is_count(v) ? std::to_string(v.get<uint64_t>()) : std::string(fallback);
}

// The separator stands between the three figures: one blank in the "today" line, two in the
// history lines.
std::string usage_counts(const Json& entry, std::string_view sep) {
    return fmt::format("tokens={}{}calls={}{}cost={}", format_token_count(count_of(entry, "token_count")), sep,
                       format_token_count(count_of(entry, "call_count")), sep,
                       format_cost_micros(count_of(entry, "cost_usd_micros")));
}

// The usage texts name one spelling per flag; the rule tables below accept further ones, such as
// --desc for --description. A flag added to a table has to be added to its text by hand.
constexpr std::string_view UPDATE_USAGE =
    "Usage: /agent update <id> [--name N] [--description D] [--model M] [--provider P] [--system-prompt P]";
constexpr std::string_view SET_LIMITS_USAGE =
    "Usage: /agent set-limits <id> [--max-tokens N] [--max-calls N] [--max-cost $X] [--enabled on|off]";
constexpr std::string_view SET_CAPABILITIES_USAGE =
    "Usage: /agent set-capabilities <id> [--grounding on|off] [--attachments on|off]";

// Each rule gives the accepted spellings, the request member the value is written to and the kind
// of value. Every rule here must stay Text: build_update_agent_params dereferences the result of
// apply_flags unchecked, which is undefined behaviour once a value can be refused.
const FlagRule UPDATE_RULES[] = {
    {{"name"}, "name", ValueRule::Text},
    {{"description", "desc"}, "description", ValueRule::Text},
    {{"model", "llm-model"}, "llm_model", ValueRule::Text},
    {{"provider", "llm-provider"}, "llm_provider", ValueRule::Text},
    {{"system-prompt", "prompt"}, "system_prompt", ValueRule::Text},
};

// Values here can be refused, so this table goes through a builder that returns std::expected. The
// "enabled" member is the same one agent_pause and agent_resume send.
const FlagRule LIMIT_RULES[] = {
    {{"max-tokens", "max-tokens-per-day"}, "max_tokens_per_day", ValueRule::Count},
    {{"max-calls", "max-calls-per-day"}, "max_calls_per_day", ValueRule::Count},
    {{"max-cost", "max-cost-usd", "max-cost-usd-per-day"}, "max_cost_usd_per_day", ValueRule::Dollars},
    {{"enabled"}, "enabled", ValueRule::OnOff},
};

// The members written here are the ones the detail block reads back from "capabilities".
const FlagRule CAPABILITY_RULES[] = {
    {{"grounding", "gemini-grounding"}, "gemini_grounding", ValueRule::OnOff},
    {{"attachments", "accept-attachments"}, "accept_attachments", ValueRule::OnOff},
};

}  // namespace

// --- The list and the detail block -------------------------------------------------

std::string format_agents_list(const Json& result) {
    const auto& items = member(result, "items");
    // A result without an items array reads the same as an empty list.
    if (!items.is_array() || items.empty()) return note_line("(no agents)");
    std::string out = fmt::format("{}{} {} {} {} cost today{}\n", bold, pad("id", 24), pad("name", 22),
                                  pad("provider/model", 18), pad("status", 12), reset);
    for (const auto& item : items) {
        // Long values are cut before they are padded, so one long id or name does not push the
        // later columns aside.
        auto id = cut_bytes(text_of(item, "id", "?"), 22, 22);
        auto name = cut_bytes(text_of(item, "name", "(unnamed)"), 22, 21);
        auto provider = text_of(item, "llm_provider");
        auto model = text_of(item, "llm_model");
        // Provider "p" with model "m" gives "p/m", a provider alone gives "p", and neither gives
        // "-".
        auto both = !model.empty() ? fmt::format("{}/{}", provider, model) : !provider.empty() ? provider : "-";
        // Held by value, since the object embedded_object returns is gone at the end of this
        // statement. Only an explicit false means paused; missing or unreadable limits count as
        // active, in line with the "(default: true)" of the detail block.
        auto enabled = member(embedded_object(item, "limits"), "enabled");
        auto status = enabled.is_boolean() && !enabled.get<bool>() ? fmt::format("{}paused{}", yellow, reset)
                                                                    : fmt::format("{}active{}", green, reset);
        // The widths of the first three columns repeat those of the heading, so the two have to be
        // changed together.
        out += fmt::format("{} {} {} {} -\n", pad(id, 24), pad(name, 22), pad(cut_bytes(both, 18, 17), 18),
                           pad(status, 22));
    }
    out += "\n" + note_line(fmt::format("{} agent(s). Drill in with /agent usage <id> or /agent trace <id>.",
                                        items.size()));
    return out;
}

std::optional<Json> find_agent_in_list(const Json& result, std::string_view id) {
    const auto& items = member(result, "items");
    if (!items.is_array()) return std::nullopt;
    for (const auto& item : items) {
        // The comparison is exact, case included, and an element whose id is not text is passed
        // over. The match is returned as a copy, so it does not depend on the result staying
        // alive.
        const auto& v = member(item, "id");
        if (v.is_string() && v.get_ref<const std::string&>() == id) return item;
    }
    return std::nullopt;
}

std::string format_agent_detail_block(const Json& item) {
    auto limits = embedded_object(item, "limits");
    auto caps = embedded_object(item, "capabilities");
    auto pub = embedded_object(item, "public_config");
    // This may refer into `limits`, which therefore has to stay a named local until the cost row
    // is written.
    const auto& cost = member(limits, "max_cost_usd_per_day");

    std::string out = fmt::format("{}{}{}  {}{}{}\n", bold, text_of(item, "name"), reset, dim, text_of(item, "id", "?"),
                                  reset);
    out += fmt::format("\n{}limits{}\n", bold, reset);
    out += row("enabled", bool_or(member(limits, "enabled"), "(default: true)"));
    out += row("max_tokens_per_day", count_or(member(limits, "max_tokens_per_day"), "(no cap)"));
    out += row("max_calls_per_day", count_or(member(limits, "max_calls_per_day"), "(no cap)"));
    // Whole numbers and fractions both pass: 2 shows as $2.0000 and 0.125 as $0.1250.
    out += row("max_cost_usd_per_day", cost.is_number() ? fmt::format("${:.4f}", cost.get<double>()) : "(no cap)");
    out += fmt::format("\n{}capabilities{}\n", bold, reset);
    out += row("gemini_grounding", bool_or(member(caps, "gemini_grounding"), "(default: false)"));
    out += row("accept_attachments", bool_or(member(caps, "accept_attachments"), "(default: false)"));
    out += fmt::format("\n{}public endpoint{}\n", bold, reset);
    const auto& enabled = member(pub, "enabled");
    // The endpoint counts as open only on an explicit true. Otherwise the block ends after this
    // row, and stored origins and rates are not listed.
    bool open = enabled.is_boolean() && enabled.get<bool>();
    out += row("enabled", open ? fmt::format("{}true{}", green, reset) : "false");
    if (!open) return out;
    const auto& anonymous = member(pub, "anonymous_allowed");
    out += row("anonymous_allowed", anonymous.is_boolean() && anonymous.get<bool>() ? "true" : "false");
    const auto& origins = member(pub, "allowed_origins");
    // This wording remains only when allowed_origins is not an array. An array replaces it with
    // its text elements: ["a", 3, "b"] shows as "a, b".
    std::string shown = "(any)";
    if (origins.is_array()) {
        shown.clear();
        for (const auto& o : origins) {
            if (!o.is_string()) continue;
            if (!shown.empty()) shown += ", ";
            // The origins are taken straight from the embedded JSON, so each one is cleaned here
            // before it is joined.
            shown += clean(o.get_ref<const std::string&>());
        }
    }
    out += row("allowed_origins", shown);
    out += row("token_rate_limit", plain_count_or(member(pub, "token_rate_limit_per_minute"), "(none)") + "/min");
    out += row("chat_rate_limit", plain_count_or(member(pub, "chat_rate_limit_per_minute"), "(none)") + "/min");
    out += row("customer_token_ttl", plain_count_or(member(pub, "customer_token_ttl_seconds"), "(default)") + "s");
    return out;
}

// --- Builders ------------------------------------------------------------------------

Json build_update_agent_params(std::string_view id, std::span<const FlagPair> pairs) {
    // Text values cannot be refused.
    return *apply_flags(Json{{"id", id}}, pairs, UPDATE_RULES);
}

// A count, dollar or on/off value may be refused, and the error text is handed back for
// flags_request to print. The id travels as "agent_id" here, whereas update_agent takes it as
// "id".
std::expected<Json, std::string> build_set_limits_params(std::string_view id, std::span<const FlagPair> pairs) {
    return apply_flags(Json{{"agent_id", id}}, pairs, LIMIT_RULES);
}

std::expected<Json, std::string> build_set_capabilities_params(std::string_view id, std::span<const FlagPair> pairs) {
    return apply_flags(Json{{"agent_id", id}}, pairs, CAPABILITY_RULES);
}

std::string format_agent_usage(const Json& result) {
    std::string out = fmt::format("{}agent{} {}\n", bold, reset, text_of(result, "agent_id", "?"));
    out += fmt::format("  today:    {}\n", usage_counts(member(result, "today"), " "));
    const auto& history = member(result, "history");
    // An agent without history gets the "today" line alone, with no empty heading below it.
    if (!history.is_array() || history.empty()) return out;
    out += fmt::format("\n{}history:{}\n", dim, reset);
    size_t shown = 0;
    for (const auto& entry : history) {
        // The counter is compared before it grows, so entries 0 to 13 are printed and the
        // fifteenth ends the loop. Entries keep the order they arrive in; nothing is sorted here.
        if (shown++ == 14) break;
        out += fmt::format("  {}  {}\n", text_of(entry, "date", "?"), usage_counts(entry, "  "));
    }
    return out;
}

// --- The commands ---------------------------------------------------------------------

namespace {

using Builder = std::expected<Json, std::string> (*)(std::string_view id, std::span<const FlagPair> pairs);

// An id and flags, through a builder that may refuse a value.
std::function<Request(std::string_view)> flags_request(std::string_view usage_text, Builder build) {
    // The lambda keeps a view of the usage text, not a copy, and lives as long as the command
    // holding it. The text must have static storage, as the constants above do.
    return [usage_text, build](std::string_view arg) -> Request {
        auto args = flags_with_id(arg, usage_text);
        if (!args) return std::unexpected(args.error());
        auto params = build(args->positional, args->pairs);
        // The builder returns a bare message, so it is wrapped as an error line here; the error
        // from flags_with_id is passed on unchanged.
        if (!params) return std::unexpected(error_line(params.error()));
        return *params;
    };
}

}  // namespace

const Command agent_list{
    "list_agents", "Failed to list agents:",
    [](std::string_view arg) -> Request {
        auto tag = agents::parse_tag_flag(arg);
        if (!tag) return std::unexpected(usage(fmt::format("Usage: /agent list [--tag <tag>]  ({})", tag.error())));
        // The parse has two layers: the outer one fails on a malformed flag, the inner one is
        // empty when no tag was given. Without a tag the request carries no members at all.
        if (!*tag) return Json::object();
        return Json{{"tag", **tag}};
    },
    [](const Json& result, const Json&, std::string_view) { return format_agents_list(result); }};

// Show uses the list tool: the request is empty and the id is used only by the printer, which
// picks the agent out of the returned items.
const Command agent_show{
    "list_agents", "Failed to fetch agent:",
    id_only("Usage: /agent show <agent-id>", [](std::string_view) { return Json::object(); }),
    [](const Json& result, const Json&, std::string_view id) {
        // The request itself succeeded at this point, so an unknown id is reported as a warning
        // rather than under the failure heading.
        auto item = find_agent_in_list(result, id);
        return item ? format_agent_detail_block(*item) : warning_line(fmt::format("Agent '{}' not found.", clean(id)));
    }, {}, TypedId::FirstAgent};

const Command agent_update{
    "update_agent", "Failed to update agent:",
    [](std::string_view arg) -> Request {
        auto args = flags_with_id(arg, UPDATE_USAGE);
        if (!args) return std::unexpected(args.error());
        // An id without flags stops here, and no update is sent.
        if (args->pairs.empty()) return std::unexpected(note_line("No flags provided \u2014 nothing to update."));
        return build_update_agent_params(args->positional, args->pairs);
    },
    says("Agent updated."), {}, TypedId::FirstAgent};

const Command agent_rename{
    "update_agent", "Failed to rename:",
    [](std::string_view arg) -> Request {
        // The id is the first word; the name keeps its inner blanks.
        for (size_t i = 0; i < arg.size();) {
            // The offset is saved before next_code_point moves past the character, so the id ends
            // just before the first white space. For "a1  My Bot " that is offset 2: the id is
            // "a1" and the trimmed name "My Bot".
            size_t at = i;
            if (!text::is_white_space(text::next_code_point(arg, i))) continue;
            auto id = arg.substr(0, at);
            auto name = text::trim(arg.substr(at));
            // A leading blank leaves the id empty, and an id followed only by blanks leaves the
            // name empty. Both end at the usage text, as does a single word, which runs the loop
            // to its end.
            if (id.empty() || name.empty()) break;
            return Json{{"id", id}, {"name", name}};
        }
        return std::unexpected(usage("Usage: /agent rename <id> <new-name>"));
    },
    says("Renamed."), {}, TypedId::FirstAgent};

const Command agent_set_limits{
    "set_agent_limits", "Failed to update limits:",
    flags_request(SET_LIMITS_USAGE, build_set_limits_params),
    says("Limits updated."), {}, TypedId::FirstAgent};

// Pausing is a limits update that sends only "enabled": false, with no caps in the request. The
// line printed on success uses the typed id, not the server's answer.
const Command agent_pause{
    "set_agent_limits", "Failed to pause agent:",
    id_only("Usage: /agent pause <agent-id>", [](std::string_view id) { return Json{{"agent_id", id}, {"enabled", false}}; }),
    [](const Json&, const Json&, std::string_view id) { return success_line(fmt::format("Agent {} paused.", clean(id))); },
    {}, TypedId::FirstAgent};

const Command agent_resume{
    "set_agent_limits", "Failed to resume agent:",
    id_only("Usage: /agent resume <agent-id>", [](std::string_view id) { return Json{{"agent_id", id}, {"enabled", true}}; }),
    [](const Json&, const Json&, std::string_view id) { return success_line(fmt::format("Agent {} resumed.", clean(id))); },
    {}, TypedId::FirstAgent};

const Command agent_set_capabilities{
    "set_agent_capabilities", "Failed to update capabilities:",
    flags_request(SET_CAPABILITIES_USAGE, build_set_capabilities_params),
    says("Capabilities updated."), {}, TypedId::FirstAgent};

const Command agent_usage{
    "get_agent_usage", "Failed to fetch usage:",
    id_only("Usage: /agent usage <agent-id>", [](std::string_view id) { return Json{{"agent_id", id}}; }),
    [](const Json& result, const Json&, std::string_view) { return format_agent_usage(result); },
    {}, TypedId::FirstAgent};

// --- Deletion ---------------------------------------------------------------------------

uint64_t delete_agent_by_id(CliAgent& agent, std::string_view id, const std::optional<AgentProfile>& profile,
                            bool with_chats) {
    // The stored profile carries the name the session knows the agent by.
    if (profile) return agents::delete_agent(agent, *profile, with_chats);
    // Without a profile the deletion goes by id alone. Only the cascade reports a number of chats;
    // the plain deletion returns 0.
    if (with_chats) return agent.delete_agent_cascade(id);
    agent.client().delete_agent(id);
    return 0;
}

std::optional<AgentProfile> profile_with_id(const CliAgent& agent, std::string_view id) {
    try {
        for (auto& p : agent.list_agents())
            if (p.id && *p.id == id) return std::move(p);
    } catch (const VeskError&) {
        // Without the list the agent is deleted all the same; only the
        // session's active name cannot be matched then.
    }
    // No match and an unreadable list look the same to the caller.
    return std::nullopt;
}

void cmd_agent_delete(CliAgent& agent, std::string_view id) {
    if (id.empty()) return print_out("Usage: /agent delete <agent-id>\n");
    // Looked up once, before the question: the title shows the profile's name, and the deletion
    // afterwards uses the same profile.
    auto profile = profile_with_id(agent, id);
    namespace term = platform::term;
    auto choice = ask([&] {
        // Destructive: the cursor starts on Cancel.
        auto subject = ids::Found{std::string(id), profile ? profile->name : std::string(), profile.has_value()}.shown();
        return term::select({.title = fmt::format("Delete agent {}?", subject),
                             .items = {"Delete agent, keep chat sessions", "Delete agent AND its chat sessions",
                                       "Cancel"},
                             .initial = 2,
                             .theme = &term::colorful_theme()});
    });
    // No choice at all counts as Cancel. The numbers are positions in `items`: 0 keeps the chats,
    // 1 deletes them, 2 cancels. Reordering the items means changing this test, `.initial` and the
    // comparison with 1 below.
    if (!choice || *choice == 2) return print_out(note_line("Cancelled."));
    uint64_t chats = 0;
    try {
        chats = delete_agent_by_id(agent, id, profile, *choice == 1);
    } catch (const VeskError& e) {
        // Returning here keeps the success line from following a failed deletion.
        return print_out(failure_line("Failed to delete:", clean(e.what())));
    }
    // Zero stands both for chats that were kept and for an agent that had none, so neither
    // mentions chats. Otherwise 1 gives "1 chat session" and 3 gives "3 chat sessions".
    print_out(chats == 0 ? success_line("Agent deleted.")
                         : success_line(fmt::format("Agent deleted, along with {} chat session{}.", chats,
                                                    chats == 1 ? "" : "s")));
}

}  // namespace vesk::cli::agent_ops
