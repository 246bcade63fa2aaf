// cli/server_tool_args.hpp — what every command that runs a named server tool
// shares: the flag grammar and its value rules (on/off, counts, dollar
// amounts), typed-value unwrapping, number and cost display, the message
// lines, and the skeleton that builds the parameters, calls the tool and
// renders the answer. A command is then a `Command` row plus its printer.
//
//     const Command usage{"get_agent_usage", "Failed to fetch usage:",
//                         [](std::string_view id) -> Request { return Json{{"agent_id", id}}; },
//                         [](const Json& result, const Json&, std::string_view) { return format_agent_usage(result); }};
//     run(agent, usage, "agent-1", print_out);
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
class CliAgent;
}

namespace vesk::cli::agent_ops {

using Json = nlohmann::json;

// --- Flags ----------------------------------------------------------------------

using FlagPair = std::pair<std::string, std::string>;  // the flag without "--", its value

struct FlagArgs {
    std::string positional;       // the first word unless it is a flag; "" when none
    std::vector<FlagPair> pairs;  // in the order typed, repeats kept
};

// `--flag value` pairs after an optional positional word. Values may be
// quoted to hold blanks (cli/tokenize); every other word is skipped. A flag without a value
// is an error, except the switches --anonymous and --any-origin ("true").
std::expected<FlagArgs, std::string> parse_flag_args(std::string_view text);

// --- Values ---------------------------------------------------------------------

// on/yes/true/y/1 and off/no/false/n/0, any case, blanks around; else none.
std::optional<bool> parse_onoff(std::string_view text);
// A count: optional "+", then decimal digits, at most 2^64 - 1.
std::optional<uint64_t> parse_count(std::string_view text);
// Dollars: leading "$" signs and blanks dropped, then a decimal number (sign,
// fraction and exponent allowed; "inf" and "nan" read, and are sent as null).
std::optional<double> parse_dollars(std::string_view text);
// The JSON form of a dollar amount: the number, or null when not finite.
Json dollars_json(double amount);

// How a flag's value becomes a parameter.
enum class ValueRule { Text, Count, Dollars, OnOff };

struct FlagRule {
    std::vector<std::string_view> flags;  // names without "--"
    std::string_view member;              // parameter key
    ValueRule rule;
};

// Visits the pairs in order, a later pair replacing an earlier one; flags no
// rule names are ignored. The first value its rule refuses gives the message
// ("--{flag} must be an integer, got '{value}'", flag and value as typed).
std::expected<Json, std::string> apply_flags(Json params, std::span<const FlagPair> pairs,
                                             std::span<const FlagRule> rules);

// Whether `flag` is one of `names`.
bool is_one_of(std::string_view flag, std::initializer_list<std::string_view> names);
// The value of the first pair whose flag is one of `names`.
std::optional<std::string> first_value(std::span<const FlagPair> pairs, std::initializer_list<std::string_view> names);
// An --enabled value through parse_onoff, or its message.
std::expected<bool, std::string> enabled_value(std::string_view value);
// Sets `enabled` from the first --enabled pair, when there is one; the
// message when its value is not on/off.
std::optional<std::string> set_first_enabled(Json& params, std::span<const FlagPair> pairs);

// --- Reading results ------------------------------------------------------------

// The "value" member of an object that has one (one level), else the value.
Json unwrap_typed_value(const Json& value);
// A string unwrapped as it is; anything else as compact JSON without its
// surrounding double quotes.
std::string unwrap_str(const Json& value);

// `key` of an object when it is a non-negative integer; else 0.
uint64_t count_of(const Json& object, std::string_view key);
// `key` of an object when it is a string, without control characters and on
// one line; else `fallback`.
std::string text_of(const Json& object, std::string_view key, std::string_view fallback = "");
// `key` of an object (null when missing or not an object).
const Json& member(const Json& object, std::string_view key);

// --- Display --------------------------------------------------------------------

// 1234567 → "1,234,567".
std::string format_token_count(uint64_t count);
// "$12.35" from one dollar up, "$0.001234" below.
std::string format_cost(double dollars);
std::string format_cost_micros(uint64_t micros);
// The text padded with blanks to `width` characters (escape sequences count).
std::string pad(std::string_view text, size_t width);
// At most `max_bytes` bytes: a longer text keeps its first `keep_bytes` bytes
// (ending on a character boundary) and gets "…".
std::string cut_bytes(std::string_view text, size_t max_bytes, size_t keep_bytes);
// A whole result as shown: pretty JSON, two-space indentation, line end.
std::string pretty_json(const Json& value);
// Server text on one line, without control characters.
std::string clean(std::string_view text);

// --- Message lines (each ends with a line end) -----------------------------------

std::string failure_line(std::string_view label, std::string_view error);  // red label, blank, error
std::string error_line(std::string_view text);                             // red
std::string success_line(std::string_view text, std::string_view after = "");  // green, then plain text
std::string warning_line(std::string_view text);                           // yellow
std::string note_line(std::string_view text);                              // dim

// --- The call ---------------------------------------------------------------------

// Runs the tool. An answer that says it failed although it came back with a
// success status ({"success": false} or an "error" member) is a failure too.
// The failure is the error's display text, without control characters.
std::expected<Json, std::string> call_tool(const CliAgent& agent, std::string_view tool, const Json& params);

// The parameters, or what to print instead (a usage, error or note line).
using Request = std::expected<Json, std::string>;

// Where a command's text goes: the shell prints it, the full-screen view
// shows it.
using Out = std::function<void(std::string_view)>;
void print_out(std::string_view text);

// Which word of the argument is an id: it is looked up (cli/ids) once the
// rest of the line is accepted, so a short id or a name works and an
// unknown or ambiguous one is refused with nothing sent. The values of
// --agent, --agent-id and --agent_id are looked up as agents in every
// command.
enum class TypedId : uint8_t { None, FirstAgent, FirstChat, SecondAgent };

struct Command {
    std::string_view tool;
    std::string_view failure;  // the failure line's label
    std::function<Request(std::string_view arg)> build;
    // The text for a successful answer; none: the answer as pretty JSON.
    std::function<std::string(const Json& result, const Json& params, std::string_view arg)> render{};
    std::string_view before{};  // a note printed before a long call
    TypedId typed_id = TypedId::None;
};


// The pieces most commands are made of.
std::string usage(std::string_view text);  // the plain usage line
// The flags and the positional word they need (its usage line when missing).
std::expected<FlagArgs, std::string> flags_with_id(std::string_view arg, std::string_view usage_text);
// A command whose argument is one id, blanks and all.
std::function<Request(std::string_view)> id_only(std::string_view usage_text,
                                                 std::function<Json(std::string_view id)> params);
// A printer of one fixed success line, whatever the answer holds.
std::function<std::string(const Json&, const Json&, std::string_view)> says(std::string_view text);
// A builder of parameters from the positional word and the flag pairs.
using Builder = std::expected<Json, std::string> (*)(std::string_view, std::span<const FlagPair>);
// A create or update: the flags (an error in red), the name or id (its usage
// line when `usage_when_no_id` is given and it is missing), then the builder
// (an error in red).
std::function<Request(std::string_view)> built(Builder build, std::optional<std::string_view> usage_when_no_id);
// A yes/no question in the plain style, default no; a failed prompt is no,
// and "Cancelled." is printed for a no.
bool confirm_plain(std::string_view question);

// Builds the request, calls the tool and puts out the rendering or the
// failure line; nothing is sent when the request is refused.
void run(const CliAgent& agent, const Command& command, std::string_view arg, const Out& out = print_out);

}  // namespace vesk::cli::agent_ops
