/*
 * Turns the text typed after a server-tool command into JSON parameters, calls the tool and
 * formats its answer. run leads the way: the command's build function makes the request, typed ids
 * are made whole, call_tool sends it, and the command's render function or pretty_json writes the
 * result. built makes such a build function by joining parse_flag_args to a builder. Failures
 * travel as the error text of std::expected: the parsers return a bare message, while built and
 * flags_with_id return a finished line that run can print as it is.
 */
#include "cli/server_tool_args.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "cli/ids.hpp"
#include "cli/tokenize.hpp"
#include "cli_agent.hpp"
#include "error.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::agent_ops {

// Splits a command's text into an optional leading word and flag pairs. For example, 42 --name
// "two words" --anonymous gives positional "42" and the pairs name = "two words" and anonymous =
// "true". Repeated flags are all kept, in typed order, and a flag without a value is an error
// unless it is one of the two boolean ones.
std::expected<FlagArgs, std::string> parse_flag_args(std::string_view text) {
    FlagArgs args;
    // Quotes group a value that holds blanks (--prompt "two words").
    auto checked = tokenize::tokenize_checked(text::trim(text));
    if (!checked) return std::unexpected(std::string(tokenize::UNBALANCED_QUOTES));
    auto& words = *checked;
    if (words.empty()) return args;
    size_t i = 0;
    // The positional can only be the first word. If the text opens with a flag, it stays empty,
    // and callers that need an id test for that.
    if (!tokenize::is_flag_word(words[0])) args.positional = words[i++];
    for (; i < words.size(); ++i) {
        if (!tokenize::is_flag_word(words[i])) continue;  // a stray word
        auto name = words[i].substr(2);
        // The next word is taken as the value even for a boolean flag, so "--anonymous off" stores
        // "off". A value that itself looks like a flag is not taken.
        if (i + 1 < words.size() && !tokenize::is_flag_word(words[i + 1])) {
            // The increment consumes the value, so the loop does not meet it again as a stray
            // word.
            args.pairs.emplace_back(std::move(name), words[++i]);
        } else if (name == "anonymous" || name == "any-origin") {
            args.pairs.emplace_back(std::move(name), "true");
        } else {
            // Named without what follows an "=": "--secret=abc" would echo its value.
            auto shown = std::string_view(name).substr(0, name.find('='));
            return std::unexpected(fmt::format(
                "flag --{} is missing its value (use `--{} <value>`); it is not a recognized boolean flag", shown,
                shown));
        }
    }
    return args;
}

bool is_one_of(std::string_view flag, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (flag == n) return true;
    return false;
}

// For a repeated flag the first value wins, whereas apply_flags lets the last one win. The value
// is returned as a copy.
std::optional<std::string> first_value(std::span<const FlagPair> pairs, std::initializer_list<std::string_view> names) {
    for (const auto& [flag, value] : pairs)
        if (is_one_of(flag, names)) return value;
    return std::nullopt;
}

std::expected<bool, std::string> enabled_value(std::string_view value) {
    // Tests whether a value was read, not what it was, so "off" returns false here and does not
    // fall through to the error.
    if (auto on = parse_onoff(value)) return *on;
    return std::unexpected(fmt::format("--enabled must be on|off, got '{}'", value));
}

// Returns the error text, or nullopt on success. An absent flag is a success too and leaves params
// without the member; a bad value also leaves params untouched.
std::optional<std::string> set_first_enabled(Json& params, std::span<const FlagPair> pairs) {
    auto enabled = first_value(pairs, {"enabled"});
    if (!enabled) return std::nullopt;
    auto on = enabled_value(*enabled);
    if (!on) return on.error();
    params["enabled"] = *on;
    return std::nullopt;
}

// Nullopt means unreadable and must be kept apart from a real "off". Case and surrounding blanks
// do not matter.
std::optional<bool> parse_onoff(std::string_view text) {
    auto word = text::to_lower_ascii(text::trim(text));
    if (word == "on" || word == "yes" || word == "true" || word == "y" || word == "1") return true;
    if (word == "off" || word == "no" || word == "false" || word == "n" || word == "0") return false;
    return std::nullopt;
}

std::optional<uint64_t> parse_count(std::string_view text) { return text::parse_unsigned(text); }

// Reads an amount with optional dollar signs, blanks and a plus sign: "$ +12.50" gives 12.5. Text
// left over after the number makes it fail, so "1,000" is refused and not read as 1.
std::optional<double> parse_dollars(std::string_view text) {
    auto s = text::trim(text);
    while (s.starts_with('$')) s.remove_prefix(1);
    s = text::trim(s);
    // from_chars takes a minus sign but not a plus sign.
    if (s.starts_with('+') && !(s.size() > 1 && (s[1] == '+' || s[1] == '-'))) s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Comes before the range test, which works because from_chars still moves past the digits of a
    // number it cannot represent.
    if (s.empty() || end != s.data() + s.size()) return std::nullopt;
    // An out-of-range value reads as infinity (or zero), as a float reader would.
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves value untouched on a range error, so the result is built here:
        // "-1e999" becomes minus infinity and "1e-999" becomes 0.
        bool negative = s.starts_with('-');
        auto lower = text::to_lower_ascii(s);
        bool tiny = lower.find("e-") != std::string::npos;
        value = tiny ? (negative ? -0.0 : 0.0)
                     : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// JSON has no infinity or NaN, and parse_dollars can return both, so these become null.
Json dollars_json(double amount) { return std::isfinite(amount) ? Json(amount) : Json(); }

// Works on its own copy of params, so a bad value returns an error and never a half-filled object.
// Flags that no rule names are skipped without a message, and a repeated flag overwrites the
// earlier value.
std::expected<Json, std::string> apply_flags(Json params, std::span<const FlagPair> pairs,
                                             std::span<const FlagRule> rules) {
    for (const auto& [flag, value] : pairs) {
        // A rule may list several spellings of a flag. They all write the same member, and the
        // first rule that lists the flag decides how its value is read.
        auto rule = std::ranges::find_if(rules, [&](const FlagRule& r) { return std::ranges::find(r.flags, flag) != r.flags.end(); });
        if (rule == rules.end()) continue;
        auto key = std::string(rule->member);
        switch (rule->rule) {
            case ValueRule::Text:
                params[key] = value;
                break;
            case ValueRule::Count:
                if (auto n = parse_count(value)) params[key] = *n;
                else return std::unexpected(fmt::format("--{} must be an integer, got '{}'", flag, value));
                break;
            case ValueRule::Dollars:
                if (auto d = parse_dollars(value)) params[key] = dollars_json(*d);
                else return std::unexpected(fmt::format("--{} must be a dollar amount, got '{}'", flag, value));
                break;
            case ValueRule::OnOff:
                if (auto b = parse_onoff(value)) params[key] = *b;
                else return std::unexpected(fmt::format("--{} must be on|off, got '{}'", flag, value));
                break;
        }
    }
    return params;
}

// --- Reading results ------------------------------------------------------------

Json unwrap_typed_value(const Json& value) {
    // Removes one level of wrapping: {"value": 5} gives 5, and anything else comes back unchanged.
    if (value.is_object())
        if (auto it = value.find("value"); it != value.end()) return *it;
    return value;
}

std::string unwrap_str(const Json& value) {
    auto inner = unwrap_typed_value(value);
    if (inner.is_string()) return inner.get<std::string>();
    // Values that are not strings are written as compact JSON, so 42 becomes "42". The replace
    // handler substitutes invalid UTF-8, where the default one would throw.
    auto text = inner.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto first = text.find_first_not_of('"');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Returns a shared null for an absent key or a value that is not an object, so callers can test
// the type straight away. Otherwise the reference points into object and must not outlive it.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

uint64_t count_of(const Json& object, std::string_view key) {
    const auto& v = member(object, key);
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    // The library stores signed and unsigned integers as different types, so a non-negative signed
    // value needs its own case. Negative numbers, fractions, strings and absent members all count
    // as 0.
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return 0;
}

// Text found in the object is cleaned for display, while the fallback is returned exactly as
// given.
std::string text_of(const Json& object, std::string_view key, std::string_view fallback) {
    const auto& v = member(object, key);
    return v.is_string() ? clean(v.get_ref<const std::string&>()) : std::string(fallback);
}

// --- Display --------------------------------------------------------------------

std::string format_token_count(uint64_t count) {
    auto digits = std::to_string(count);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come divide into threes: for 1234567 that
        // is before the 2 (six left) and before the 5 (three left). The test on i keeps 123 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string format_cost(double dollars) {
    // Amounts below a dollar get six decimals so that tiny costs do not round to zero: 0.000042
    // shows as $0.000042, while 1.5 shows as $1.50.
    return dollars >= 1.0 ? fmt::format("${:.2f}", dollars) : fmt::format("${:.6f}", dollars);
}

std::string format_cost_micros(uint64_t micros) { return format_cost(static_cast<double>(micros) / 1'000'000.0); }

std::string pad(std::string_view text, size_t width) {
    std::string out(text);
    // Counts characters, not bytes, so accented text still lines up in columns. Text already wider
    // than the column is left whole.
    for (size_t n = text::char_count(text); n < width; ++n) out += ' ';
    return out;
}

// Shortens text longer than max_bytes to at most keep_bytes and adds an ellipsis, which is not
// counted in that limit. keep_bytes must not exceed max_bytes, or the index below could run past
// the end. With keep_bytes 2, a two-byte character that starts at byte 1 is dropped whole and one
// byte is kept.
std::string cut_bytes(std::string_view text, size_t max_bytes, size_t keep_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // Back off to the start of the character the cut would split.
    while (keep_bytes > 0 && (static_cast<unsigned char>(text[keep_bytes]) & 0xC0) == 0x80) --keep_bytes;
    return std::string(text.substr(0, keep_bytes)) + "\u2026";
}

std::string pretty_json(const Json& value) {
    return render::strip_controls(value.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

std::string clean(std::string_view text) { return render::strip_controls_one_line(text); }

// --- Message lines ----------------------------------------------------------------

// These lines carry server text: each piece is cleaned before it is styled.
std::string failure_line(std::string_view label, std::string_view error) {
    // The error text is stripped by itself, since stripping the finished line would also remove
    // the colour codes around the label.
    return fmt::format("{} {}\n", colored::paint(colored::red, label), text::strip_controls(error));
}
std::string error_line(std::string_view text) { return colored::paint(colored::red, text) + "\n"; }
std::string success_line(std::string_view text, std::string_view after) {
    return fmt::format("{}{}\n", colored::paint(colored::green, text), text::strip_controls(after));
}
std::string warning_line(std::string_view text) { return colored::paint(colored::yellow, text) + "\n"; }
std::string note_line(std::string_view text) { return colored::paint(colored::dim, text) + "\n"; }

// --- The call ---------------------------------------------------------------------

namespace {

// Why an answer that arrived as a success says it failed; none when it
// does not.
std::optional<std::string> reported_failure(const Json& result) {
    if (!result.is_object()) return std::nullopt;
    const auto& error = member(result, "error");
    // A null, false or empty error counts as no error, since a tool may send the member with every
    // answer.
    bool has_error = !(error.is_null() || (error.is_boolean() && !error.get<bool>()) ||
                       (error.is_string() && error.get_ref<const std::string&>().empty()));
    const auto& success = member(result, "success");
    // Either sign is enough: a filled error makes the answer a failure even when success is true.
    if (!has_error && !(success.is_boolean() && !success.get<bool>())) return std::nullopt;
    if (error.is_string()) return error.get<std::string>();
    if (auto message = member(error, "message"); message.is_string()) return message.get<std::string>();
    // An error object without a message is shown whole, such as {"code":5}. A bare true explains
    // nothing, so it falls through to the message beside it.
    if (has_error && !error.is_boolean()) return error.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (auto message = member(result, "message"); message.is_string()) return message.get<std::string>();
    return std::string("the tool reported a failure");
}

}  // namespace

// Brings both kinds of failure, a thrown VeskError and an answer that reports one, into the same
// error text on a single line. Other exceptions pass through to the caller.
std::expected<Json, std::string> call_tool(const CliAgent& agent, std::string_view tool, const Json& params) {
    Json result;
    try {
        result = agent.call_server_tool(tool, params);
    } catch (const VeskError& e) {
        return std::unexpected(clean(e.what()));
    }
    if (auto why = reported_failure(result)) return std::unexpected(clean(VeskError::agent(*why).what()));
    return result;
}

void print_out(std::string_view text) { render::print(text, true); }

std::string usage(std::string_view text) { return std::string(text) + "\n"; }

std::expected<FlagArgs, std::string> flags_with_id(std::string_view arg, std::string_view usage_text) {
    auto args = parse_flag_args(arg);
    if (!args) return std::unexpected(error_line(args.error()));
    if (args->positional.empty()) return std::unexpected(usage(usage_text));
    return args;
}

std::function<Request(std::string_view)> id_only(std::string_view usage_text,
                                                 std::function<Json(std::string_view id)> params) {
    // The usage text is captured as a view, so it must outlive the returned function, as a string
    // literal does. The same holds for says and built.
    return [usage_text, params = std::move(params)](std::string_view arg) -> Request {
        if (arg.empty()) return std::unexpected(usage(usage_text));
        return params(arg);
    };
}

std::function<std::string(const Json&, const Json&, std::string_view)> says(std::string_view text) {
    return [text](const Json&, const Json&, std::string_view) { return success_line(text); };
}

std::function<Request(std::string_view)> built(Builder build, std::optional<std::string_view> usage_when_no_id) {
    return [build, usage_when_no_id](std::string_view arg) -> Request {
        auto args = parse_flag_args(arg);
        if (!args) return std::unexpected(error_line(args.error()));
        // Without a usage text the id is optional, and the builder must cope with an empty
        // positional.
        if (usage_when_no_id && args->positional.empty()) return std::unexpected(usage(*usage_when_no_id));
        auto params = build(args->positional, args->pairs);
        if (!params) return std::unexpected(error_line(params.error()));
        return *params;
    };
}

bool confirm_plain(std::string_view question) {
    namespace term = platform::term;
    auto yes = ask([&] {
        return term::confirm({.title = std::string(question), .default_yes = false, .theme = &term::plain_theme()});
    });
    // Both tests are needed: the first is false when the prompt gave no answer, the second when
    // the answer was no. Either way the action is cancelled.
    if (yes && *yes) return true;
    print_out(note_line("Cancelled."));
    return false;
}

namespace {

constexpr std::string_view AGENT_FLAGS[] = {"agent", "agent-id", "agent_id"};

// The argument with its typed ids made whole; the line to print instead
// when one names no single item.
std::expected<std::string, std::string> with_whole_ids(const CliAgent& agent, TypedId typed, std::string_view arg) {
    auto refused = [](const ids::Refusal& r) { return std::unexpected(error_line(r.text)); };
    std::string whole(arg);
    // First handles the id that stands as a plain word: the second word for SecondAgent, the first
    // otherwise. Agent flags are resolved afterwards in every case, even for TypedId::None.
    if (typed != TypedId::None) {
        auto noun = typed == TypedId::FirstChat ? ids::CHAT : ids::AGENT;
        auto rewritten = ids::resolve_word(whole, typed == TypedId::SecondAgent ? 2 : 1, noun, agent);
        if (!rewritten) return refused(rewritten.error());
        whole = std::move(rewritten->arg);
    }
    auto flagged = ids::resolve_flags(whole, AGENT_FLAGS, ids::AGENT, agent);
    if (!flagged) return refused(flagged.error());
    return std::move(*flagged);
}

}  // namespace

void run(const CliAgent& agent, const Command& command, std::string_view arg, const Out& out) {
    // Building first refuses a malformed command before any id is looked up. The build function
    // can run twice for one command, so it must have no side effects.
    auto request = command.build(arg);
    if (!request) return out(request.error());
    auto looked_up = with_whole_ids(agent, command.typed_id, arg);
    if (!looked_up) return out(looked_up.error());
    // The request was built from the ids as typed, so it is rebuilt when the lookup changed one;
    // otherwise the first request stands.
    if (*looked_up != arg) {
        // From here arg is a view into looked_up, which must stay alive until the render call at
        // the end.
        arg = *looked_up;
        request = command.build(arg);
        if (!request) return out(request.error());
    }
    if (!command.before.empty()) out(note_line(command.before));
    auto result = call_tool(agent, command.tool, *request);
    if (!result) return out(failure_line(command.failure, result.error()));
    // The renderer also gets the request as sent and the argument with whole ids, so its text can
    // name what was acted on. Commands without a renderer print the raw JSON, indented.
    out(command.render ? command.render(*result, *request, arg) : pretty_json(*result));
}

}  // namespace vesk::cli::agent_ops
