// cli/agent_ops_traces.cpp — what the server recorded about agent runs: the
// recent traces of one agent, the orchestration tree of one chat, and the
// deployment-wide roll-up.
#include <cmath>

#include <fmt/format.h>

#include "cli/agent_ops.hpp"
#include "record.hpp"
#include "cli/colored.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

using colored::bold;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;
using colored::yellow;

// A tree member's number: integers as they are (negative ones 0), fractions
// cut towards zero, anything else 0.
uint64_t tree_number(const Json& turn, std::string_view key) {
    auto v = unwrap_typed_value(member(turn, key));
    // Comes before the integer test, which is also true for unsigned values, so that those above
    // INT64_MAX keep their full size.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) return v.get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v.get<int64_t>());
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!(d > 0)) return 0;  // negative, zero or not a number
        // Converting a double that does not fit into uint64_t is undefined, so large values stop
        // at UINT64_MAX. The literal rounds to 2^64 as a double, hence the >= comparison. Below it
        // the cast drops the fraction: 3.9 gives 3.
        return d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(d);
    }
    return 0;
}

// The tools of a tree turn: a JSON array of names (or text holding one)
// joined with ","; other text shows without its brackets and outer blanks.
std::string tree_tools(const Json& turn) {
    const auto& raw = member(turn, "tools_used");
    if (raw.is_null()) return {};
    auto text = unwrap_str(raw);
    // Text that is not JSON becomes a null value here, fails the array test and goes on to the
    // plain text path below.
    const Json parsed = try_parse_json(text).value_or(Json());
    // One element that is not a string sends the whole list down the text path. An empty array
    // passes the test and gives an empty result.
    if (parsed.is_array() && std::ranges::all_of(parsed, [](const Json& t) { return t.is_string(); })) {
        std::string joined;
        for (const auto& t : parsed) {
            if (!joined.empty()) joined += ',';
            joined += t.get<std::string>();
        }
        return clean(joined);
    }
    // Strips any run of brackets and blanks from both ends: "[search, fetch]" is not valid JSON
    // and ends up as "search, fetch". Brackets further inside stay.
    auto first = text.find_first_not_of("[] ");
    if (first == std::string::npos) return {};
    // A first match guarantees a last one, so the second search cannot fail. For "[ab]" the
    // positions are 1 and 2, and the added 1 makes the length 2.
    return clean(text.substr(first, text.find_last_not_of("[] ") - first + 1));
}

// The fallback stands in for a null value only; an empty string stays empty.
std::string tree_text(const Json& turn, std::string_view key, std::string_view absent) {
    const auto& v = member(turn, key);
    return v.is_null() ? std::string(absent) : clean(unwrap_str(v));
}

// Builds the request function shared by the two trace commands, which differ in the key that
// carries the id. The returned function holds views of both arguments, so they must outlive it;
// the string literals passed below do.
std::function<Request(std::string_view)> trace_request(std::string_view key, std::string_view usage_text) {
    return [key, usage_text](std::string_view arg) -> Request {
        auto args = parse_agent_trace_args(arg);
        // The id is also empty for "--limit 5", where nothing stands before the flag, so that
        // input gets the usage text as well.
        if (args.id.empty()) return std::unexpected(std::string(usage_text) + "\n");
        Json params{{std::string(key), args.id}};
        if (args.limit) params["limit"] = *args.limit;
        return params;
    };
}

}  // namespace

// Splits the text into an id and an optional limit. An empty text gives an empty id, which
// trace_request turns into the usage message.
TraceArgs parse_agent_trace_args(std::string_view text) {
    text = text::trim(text);
    if (text.empty()) return {};
    auto at = text.find("--limit");
    // Without the flag the first word is the id and the rest is ignored. The text is trimmed and
    // not empty at this point, so there is a first word.
    if (at == std::string_view::npos) return {std::string(text::split_whitespace(text).front()), std::nullopt};
    // With the flag, everything before it is the id, inner blanks included.
    TraceArgs args{std::string(text::trim(text.substr(0, at))), std::nullopt};
    // The 7 is the length of "--limit". In "a1 --limit 5" the flag is at 3, so the rest starts at
    // 10 and its first word gives 5; with no word there, the limit stays unset.
    auto after = text::split_whitespace(text.substr(at + 7));
    if (!after.empty()) args.limit = parse_count(after.front());
    return args;
}

std::optional<uint64_t> parse_deployment_stats_args(std::string_view text) {
    auto words = text::split_whitespace(text::trim(text));
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. An unreadable
    // value does not end the search: "--top x --top 5" gives 5.
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "--top")
            if (auto n = parse_count(words[i + 1])) return n;
    return std::nullopt;
}

std::string format_agent_trace(const Json& result) {
    const auto& items = member(result, "items");
    if (!items.is_array() || items.empty()) return note_line("(no traces)");
    std::string out = fmt::format("{}{} {} {} {} tools{}\n", bold, pad("created_at", 24), pad("status", 8),
                                  pad("tokens", 10), pad("cost", 10), reset);
    for (const auto& item : items) {
        // A trace without a status counts as "ok" and is shown in green; a status other than "ok"
        // and "success" is red.
        auto status = text_of(item, "status", "ok");
        auto tint = status == "ok" || status == "success" ? green : red;
        const auto& tools = member(item, "tools");
        std::string tools_text;
        if (tools.is_string()) {
            tools_text = clean(tools.get_ref<const std::string&>());
        } else if (tools.is_array()) {
            // Entries that are not strings are left out and the others still shown, unlike
            // tree_tools, which then falls back to the raw text.
            for (const auto& t : tools) {
                if (!t.is_string()) continue;
                if (!tools_text.empty()) tools_text += ',';
                tools_text += clean(t.get_ref<const std::string&>());
            }
        }
        // The status is padded to 17 against 8 in the title because its string includes colour
        // codes that have no width on screen.
        out += fmt::format("{} {} {} {} {}\n", pad(text_of(item, "created_at", "?"), 24),
                           pad(fmt::format("{}{}{}", tint, status, reset), 17),
                           pad(format_token_count(count_of(item, "token_count")), 10),
                           pad(format_cost_micros(count_of(item, "cost_usd_micros")), 10), tools_text);
    }
    return out;
}

std::string format_trace_tree(const Json& result) {
    const auto& traces = member(result, "traces");
    if (!traces.is_array() || traces.empty()) return note_line("No orchestration data for this chat.");
    std::string out = fmt::format("{}Orchestration tree \u2014 parent_chat_id={}{}  {}({} turns){}\n", bold,
                                  text_of(result, "parent_chat_id", "?"), reset, dim, traces.size(), reset);
    // Turns are printed in the order of the reply, and only their indentation shows the nesting.
    // Nothing is sorted or linked to a parent here, so the tree shape depends on that order.
    for (const auto& turn : traces) {
        auto success = unwrap_typed_value(member(turn, "success"));
        // Only an explicit false is shown as FAIL; a missing or oddly typed value counts as
        // success.
        bool ok = !success.is_boolean() || success.get<bool>();
        auto tools = tree_tools(turn);
        // An absurd depth must not become an absurd allocation.
        auto depth = std::min<uint64_t>(tree_number(turn, "call_depth"), 64);
        // Each level adds two blanks, so depth 3 indents by six. The pieces that follow extend the
        // same line, and the one with the time ends it.
        out += fmt::format("{}- {}{}{}", text::repeat("  ", depth), bold, tree_text(turn, "agent_id", "<unknown>"),
                           reset);
        if (!tools.empty()) out += fmt::format("  {}tools=[{}]{}", dim, tools, reset);
        out += fmt::format("  {}tokens={}  cost={}{}", dim, format_token_count(tree_number(turn, "tokens")),
                           format_cost_micros(tree_number(turn, "cost_usd_micros")), reset);
        out += ok ? fmt::format("  {}ok{}", green, reset) : fmt::format("  {}FAIL{}", red, reset);
        out += fmt::format("  {}@ {}{}\n", dim, tree_text(turn, "turn_at", "?"), reset);
    }
    return out;
}

std::string format_deployment_stats(const Json& result) {
    const auto& agents = member(result, "agents");
    const auto& spend = member(result, "spend_today");
    std::string out = fmt::format("{}Deployment rollup{}  {}{} (generated {}){}\n\n", bold, reset, dim,
                                  text_of(result, "date_utc", "?"), text_of(result, "generated_at", "?"), reset);
    out += fmt::format("{}agents{}  total={}  {}active={}{}  {}paused={}{}\n", bold, reset, count_of(agents, "total"),
                       green, count_of(agents, "enabled"), reset, yellow, count_of(agents, "paused"), reset);
    out += fmt::format("{}spend today{}  tokens={}  calls={}  cost={}\n", bold, reset,
                       format_token_count(count_of(spend, "total_tokens")),
                       format_token_count(count_of(spend, "total_calls")),
                       format_cost_micros(count_of(spend, "total_cost_micros")));
    out += fmt::format("{}infra{}      schedules={}  gemini_caches={}\n", bold, reset,
                       count_of(member(result, "schedules"), "count"),
                       count_of(member(result, "gemini_caches"), "count"));
    const auto& top = member(result, "top_agents_by_cost_today");
    // The table is optional: with no agents to list, the summary above is the whole output.
    if (!top.is_array() || top.empty()) return out;
    out += fmt::format("\n{}top agents by cost today{}\n", bold, reset);
    out += fmt::format("  {}{} {} {} {} cost{}\n", dim, pad("id", 22), pad("name", 20), pad("tokens", 10),
                       pad("calls", 10), reset);
    // Id and name are cut before they are padded to the title widths of 22 and 20, so that a long
    // one does not push the numbers out of their columns.
    for (const auto& a : top)
        out += fmt::format("  {} {} {} {} {}\n", pad(cut_bytes(text_of(a, "agent_id", "?"), 22, 21), 22),
                           pad(cut_bytes(text_of(a, "name"), 20, 19), 20),
                           pad(format_token_count(count_of(a, "tokens_today")), 10),
                           pad(format_token_count(count_of(a, "calls_today")), 10),
                           format_cost_micros(count_of(a, "cost_today_micros")));
    return out;
}

// Calls the same server method as agent_trace_tree. The key in the params tells the two requests
// apart, and each printer reads its own list from the reply: "items" here, "traces" there.
const Command agent_trace{"get_agent_trace", "Failed to fetch traces:",
                          trace_request("agent_id", "Usage: /agent trace <agent-id> [--limit N]"),
                          [](const Json& result, const Json&, std::string_view) { return format_agent_trace(result); },
                          {}, TypedId::FirstAgent};

const Command agent_trace_tree{
    "get_agent_trace", "Failed to fetch orchestration tree:",
    trace_request("parent_chat_id", "Usage: /agent trace tree <chat-id> [--limit N]"),
    [](const Json& result, const Json&, std::string_view) { return format_trace_tree(result); }, {}, TypedId::FirstChat};

const Command deployment_stats{"get_deployment_stats", "Failed to fetch deployment stats:",
                               [](std::string_view arg) -> Request {
                                   auto top = parse_deployment_stats_args(arg);
                                   // Without a readable --top the key is left out altogether and
                                   // no default is filled in here.
                                   if (!top) return Json::object();
                                   return Json{{"top_n_agents", *top}};
                               },
                               [](const Json& result, const Json&, std::string_view) {
                                   return format_deployment_stats(result);
                               }};

}  // namespace vesk::cli::agent_ops
