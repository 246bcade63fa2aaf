// cli/agent_ops_evals.cpp — evaluation datasets and their runs, and what the
// runs taught an agent: lessons (failed cases, retirable) and strengths
// (cases that pass, some after having failed).
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "cli/agent_ops.hpp"
#include "record.hpp"
#include "cli/ask.hpp"
#include "cli/colored.hpp"
#include "files.hpp"
#include "platform/term/prompts.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

using colored::bold;
using colored::dim;
using colored::green;
using colored::red;
using colored::reset;
using colored::yellow;

// The usage strings here end without a newline. agent_list_request and the create command add one
// when they return the text, while the dismiss text goes through error_line, so a newline put into
// the constants would show up twice in the first two cases.
constexpr std::string_view CREATE_USAGE = "Usage: /eval create <name> --cases-file <path.json>";
constexpr std::string_view LESSONS_USAGE = "Usage: /lessons <agent-id> [--include-dismissed] [--limit N]";
constexpr std::string_view DISMISS_USAGE = "Usage: /lessons dismiss <eval-id> <case-index>";
constexpr std::string_view STRENGTHS_USAGE = "Usage: /strengths <agent-id> [--validated-only] [--limit N]";

// Reads a whole word as a signed integer. from_chars takes a minus but no plus, so one leading
// plus is stripped first: "+7" gives 7. It also stops quietly at the first character it cannot
// use, which is why the end pointer is compared: "7x" is refused, as are an empty word and a
// number too large for int64_t.
std::optional<int64_t> parse_signed(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || s.starts_with('+') || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A case index as the tables show it: an integer unchanged, anything else
// (and one beyond the signed range) 0.
int64_t case_index_of(const Json& item) {
    const auto& v = member(item, "case_index");
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // reading one above INT64_MAX as int64_t would turn it negative.
    if (v.is_number_unsigned()) return v.get<uint64_t>() > INT64_MAX ? 0 : static_cast<int64_t>(v.get<uint64_t>());
    return v.is_number_integer() ? v.get<int64_t>() : 0;
}

// Only a JSON true counts. A number such as 1 or the text "true" reads as false, so a badly typed
// reply falls back to the plain display.
bool flag_of(const Json& object, std::string_view key) {
    const auto& v = member(object, key);
    return v.is_boolean() && v.get<bool>();
}

// The agent id, a switch and an optional limit: the arguments of /lessons
// and /strengths. An unreadable limit clears an earlier one.
Request agent_list_request(std::string_view arg, std::string_view usage, std::string_view switch_word,
                           std::string_view switch_key) {
    auto words = text::split_whitespace(arg);
    if (words.empty()) return std::unexpected(std::string(usage) + "\n");
    std::optional<uint64_t> limit;
    bool on = false;
    // The first word is the id, so scanning starts at the second. Words that match nothing are
    // skipped, and so is a --limit with no word after it.
    for (size_t i = 1; i < words.size(); ++i) {
        // The increment consumes the value, so in "--limit --include-dismissed" the second word is
        // taken as the limit and does not turn the switch on.
        if (words[i] == "--limit" && i + 1 < words.size()) limit = parse_count(words[++i]);
        else if (words[i] == switch_word) on = true;
    }
    // The switch is sent even when it is false, and the printers read it back from these params.
    // "a1 --limit 5 --include-dismissed" becomes agent_id "a1", include_dismissed true and limit
    // 5; without a readable limit that key is left out.
    Json params{{"agent_id", words[0]}, {std::string(switch_key), on}};
    if (limit) params["limit"] = *limit;
    return params;
}

// Builds the bold title row of a table. Each width here has to agree with the one the row code
// uses for that column, and one blank separates columns in both. The last title is not padded
// since nothing follows it.
std::string header(std::initializer_list<std::pair<std::string_view, size_t>> columns, std::string_view last) {
    std::string out(bold);
    for (auto [name, width] : columns) out += pad(name, width) + " ";
    return out + std::string(last) + std::string(reset) + "\n";
}

// Subtracts the smaller value from the larger because the unsigned difference would wrap around: 5
// and 3 give "2", 3 and 5 give "-2".
std::string signed_difference(uint64_t a, uint64_t b) {
    return a >= b ? std::to_string(a - b) : "-" + std::to_string(b - a);
}

}  // namespace

// --- Builders -----------------------------------------------------------------------

std::expected<Json, std::string> build_create_eval_params_from_file(std::string_view name, std::string_view path) {
    // The name is checked before the file is touched, so a missing name is reported even when the
    // path is bad as well.
    if (name.empty()) return std::unexpected(std::string(CREATE_USAGE));
    auto bytes = files::read_file_text(std::string(path));
    if (!bytes) return std::unexpected(fmt::format("failed to read '{}': {}", path, bytes.error()));
    Json cases;
    // parse_json reports bad input by throwing. The exception is turned into an error value here,
    // so callers have one way of learning about failures and the message can name the path.
    try {
        cases = parse_json(*bytes, DuplicateKeys::KeepLast);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("failed to parse '{}' as JSON: {}", path, e.what()));
    }
    if (!cases.is_array()) return std::unexpected(std::string("cases file must be a JSON array"));
    if (cases.empty()) return std::unexpected(std::string("cases file must contain at least one case"));
    // Stops at the first case without a text prompt and names it by its zero-based position, so a
    // fault in the second case reads "case[1]". An empty prompt string passes.
    for (size_t i = 0; i < cases.size(); ++i)
        if (!member(cases[i], "prompt").is_string()) return std::unexpected(fmt::format("case[{}] missing 'prompt' string", i));
    // The cases travel as parsed, so keys other than "prompt" reach the request too.
    return Json{{"name", name}, {"cases", std::move(cases)}};
}

// Turns "<eval-id> <case-index>" into request params; words after the second are ignored.
std::expected<Json, std::string> build_lesson_dismiss_params(std::string_view text) {
    auto words = text::split_whitespace(text);
    if (words.size() < 2) return std::unexpected(std::string(DISMISS_USAGE));
    // The index is read as a signed number so that "-3" gets the message about negative values
    // below, not the one about a word that is no integer.
    auto index = parse_signed(words[1]);
    if (!index) return std::unexpected(fmt::format("case-index must be an integer (got '{}')", words[1]));
    if (*index < 0) return std::unexpected(std::string("case-index must be non-negative"));
    if (words[0].empty()) return std::unexpected(std::string("eval-id must not be empty"));
    return Json{{"eval_id", words[0]}, {"case_index", *index}};
}

// --- Printers ----------------------------------------------------------------------

std::string format_eval_run(const Json& result) {
    const auto& rate_member = member(result, "pass_rate");
    // A rate that is missing or not a number counts as 0, which prints as a red 0%.
    double rate = rate_member.is_number() ? rate_member.get<double>() : 0.0;
    // The colour follows the exact rate and the text the rounded one, so 0.899 prints as 90% in
    // yellow. NaN fails both comparisons and comes out red.
    auto tint = rate >= 0.9 ? green : rate >= 0.7 ? yellow : red;
    // llround has no usable result for NaN or infinity, so those show as "?%". Halves round away
    // from zero: 0.875 prints as 88%.
    auto percent = std::isfinite(rate) ? fmt::format("{}%", std::llround(rate * 100)) : std::string("?%");
    std::string out = fmt::format("Pass rate: {}{}{} ({}/{})  tokens={}  duration={}ms  cohort={}\n", tint, percent,
                                  reset, count_of(result, "passed"), count_of(result, "total_cases"),
                                  format_token_count(count_of(result, "total_tokens")),
                                  count_of(result, "duration_ms"), text_of(result, "lesson_cohort", "active"));
    const auto& strengths = member(result, "strengths");
    auto recorded = count_of(strengths, "recorded");
    auto dismissed = count_of(strengths, "lessons_dismissed_by_passes");
    // The line appears when a strength was recorded or a lesson dismissed; the number of validated
    // improvements does not trigger it by itself.
    if (recorded != 0 || dismissed != 0)
        out += fmt::format("{}Improvements:{} {} validated, {} lessons dismissed, {} strengths recorded\n", green,
                           reset, count_of(strengths, "validated_improvements"), dismissed, recorded);
    return out;
}

// Prints the reply as a table. The agent id and the include_dismissed switch are read from the
// request params, so the caller must pass the params that produced this reply.
std::string format_lessons(const Json& result, const Json& params) {
    auto count = count_of(result, "count"), active = count_of(result, "active");
    std::string out = fmt::format("{}Lessons for agent {}{} \u2014 {} total, {} active\n", bold,
                                  text_of(params, "agent_id"), reset, count, active);
    const auto& items = member(result, "items");
    // The totals line is already in the output at this point, so an empty list still shows the
    // counts above its note.
    if (!items.is_array() || items.empty())
        return out + note_line("(no lessons \u2014 agent has either passed every eval or has no eval failures yet)");
    out += header({{"eval_id", 14}, {"case_idx", 10}, {"status", 10}}, "prompt");
    for (const auto& item : items) {
        auto status = flag_of(item, "dismissed") ? fmt::format("{}retired{}", dim, reset)
                                                 : fmt::format("{}active{}", yellow, reset);
        // The status is padded to 19 where the title has 10, because the string also holds colour
        // codes that take up no room on screen. A change to the title width must be carried over
        // with that surplus.
        out += fmt::format("{} {} {} {}\n", pad(text_of(item, "eval_id"), 14), pad(std::to_string(case_index_of(item)), 10),
                           pad(status, 19), text::prefix_chars(text_of(item, "prompt"), 80));
    }
    // The hint is dropped when the request already asked for retired lessons. With a count of 5
    // and 3 active it says that 2 are hidden; signed_difference keeps the number readable even if
    // the reply has more active than total.
    if (count != active && !flag_of(params, "include_dismissed"))
        out += note_line(fmt::format("{} retired lesson(s) hidden \u2014 pass --include-dismissed to see them.",
                                     signed_difference(count, active)));
    return out;
}

std::string format_strengths(const Json& result, const Json& params) {
    std::string out = fmt::format("{}Strengths for agent {}{} \u2014 {} total, {}{} validated improvements{}\n", bold,
                                  text_of(params, "agent_id"), reset, count_of(result, "count"), green,
                                  count_of(result, "validated_improvements"), reset);
    const auto& items = member(result, "items");
    // The note depends on the filter, because an empty list under validated_only does not mean
    // that the agent has no strengths at all.
    if (!items.is_array() || items.empty())
        return out + note_line(flag_of(params, "validated_only")
                                   ? "(no validated improvements yet \u2014 run an eval that previously failed and now passes)"
                                   : "(no strengths yet \u2014 run an eval to populate)");
    out += header({{"eval_id", 14}, {"case_idx", 10}, {"improved", 11}, {"last_passed_at", 22}}, "prompt");
    for (const auto& item : items) {
        auto improved = flag_of(item, "validated_after_failure") ? fmt::format("{}YES{}", green, reset)
                                                                 : fmt::format("{}no{}", dim, reset);
        // As in format_lessons, the coloured column is padded wider than its title, 20 against 11.
        // The time is cut to 20 characters inside a column of 22, so it cannot push the prompt to
        // the right.
        out += fmt::format("{} {} {} {} {}\n", pad(text_of(item, "eval_id"), 14),
                           pad(std::to_string(case_index_of(item)), 10), pad(improved, 20),
                           pad(text::prefix_chars(text_of(item, "last_passed_at"), 20), 22),
                           text::prefix_chars(text_of(item, "prompt"), 60));
    }
    return out;
}

std::string format_lesson_dismiss(const Json& result, const Json& params) {
    auto eval_id = text_of(params, "eval_id");
    // The index is a JSON number in the params, and dump writes it as plain digits.
    auto index = member(params, "case_index").dump();
    // A reply without a true "dismissed" is shown as a no-op with its reason, not as an error.
    if (flag_of(result, "dismissed"))
        return fmt::format("{}Lesson retired:{} eval_id={} case_index={} at {}\n", green, reset, eval_id, index,
                           text_of(result, "dismissed_at", "(no timestamp)"));
    return fmt::format("{}No-op:{} {}  {}(eval_id={} case_index={}){}\n", dim, reset,
                       text_of(result, "reason", "(no reason)"), dim, eval_id, index, reset);
}

// --- The commands ---------------------------------------------------------------------

const Command evals_list{"list_evals", "Failed:", [](std::string_view) -> Request { return Json::object(); }};

const Command evals_runs{"list_eval_runs", "Failed:", [](std::string_view arg) -> Request {
                             auto args = parse_flag_args(arg);
                             if (!args) return std::unexpected(error_line(args.error()));
                             // Starts from an empty object because a default Json is null, and
                             // every filter is optional: with no flags the params are {}.
                             Json params = Json::object();
                             for (const auto& [flag, value] : args->pairs) {
                                 // Both spellings of a flag fill the same key, so a later one
                                 // overwrites an earlier one. Flags not named here are dropped
                                 // without a message.
                                 if (flag == "eval-id" || flag == "eval_id") params["eval_id"] = value;
                                 else if (flag == "agent-id" || flag == "agent_id") params["agent_id"] = value;
                                 else if (flag == "limit")
                                     if (auto n = parse_count(value)) params["limit"] = *n;  // else skipped
                             }
                             return params;
                         }};

const Command eval_create{
    "create_eval", "Failed:",
    [](std::string_view arg) -> Request {
        auto args = parse_flag_args(arg);
        if (!args) return std::unexpected(error_line(args.error()));
        // Either spelling is accepted and the first match in the list wins, even if its value
        // turns out to be empty.
        auto path = std::ranges::find_if(args->pairs, [](const FlagPair& p) {
            return p.first == "cases-file" || p.first == "cases";
        });
        if (path == args->pairs.end() || path->second.empty()) return std::unexpected(std::string(CREATE_USAGE) + "\n");
        // The file is read and checked while the request is being built, so a bad file ends here
        // with an error and yields no params.
        auto params = build_create_eval_params_from_file(args->positional, path->second);
        if (!params) return std::unexpected(error_line(params.error()));
        return *params;
    },
    [](const Json& result, const Json&, std::string_view) {
        return success_line("Eval dataset created:", fmt::format(" {} ({} cases)", text_of(result, "id", "?"),
                                                                 count_of(result, "case_count")));
    }};

// The agent id is the second word here, after the eval id, which is why this command carries
// SecondAgent where the lesson and strength lists carry FirstAgent.
const Command eval_run{
    "run_eval", "Failed:",
    [](std::string_view arg) -> Request {
        auto words = text::split_whitespace(arg);
        if (words.size() < 2)
            return std::unexpected(
                "Usage: /eval run <eval-id> <agent-id> [--timeout N] [--lesson-cohort <spec>]\n"
                "  --lesson-cohort: active (default) | none | before:<rfc3339> | only:<eval_id>\n");
        Json params{{"eval_id", words[0]}, {"agent_id", words[1]}};
        // Kept apart from the params so that the last --timeout decides: an unreadable one clears
        // an earlier value and the key is then left out.
        std::optional<uint64_t> timeout;
        for (size_t i = 2; i < words.size(); ++i) {
            // A last word cannot have a value after it, so the scan ends there. This also keeps
            // both increments below within the list: "e1 a1 --timeout" sends no timeout.
            if (i + 1 >= words.size()) break;
            // The cohort text is passed on as typed, without a check against the forms listed in
            // the usage.
            if (words[i] == "--lesson-cohort") params["lesson_cohort"] = words[++i];
            else if (words[i] == "--timeout") timeout = parse_count(words[++i]);
        }
        if (timeout) params["timeout_seconds_per_case"] = *timeout;
        return params;
    },
    [](const Json& result, const Json&, std::string_view) { return format_eval_run(result); },
    "Running eval \u2014 this can take a while\u2026", TypedId::SecondAgent};

// This command does not ask for confirmation; cmd_eval_delete does that before running it.
const Command eval_delete{"delete_eval", "Failed:",
                          [](std::string_view id) -> Request {
                              // Repeats the check in cmd_eval_delete, so an empty id is refused
                              // however the command is run.
                              if (id.empty()) return std::unexpected(std::string("Usage: /eval delete <id>\n"));
                              return Json{{"id", id}};
                          },
                          [](const Json&, const Json&, std::string_view) { return success_line("Eval deleted."); }};

// The switch key must be the one format_lessons looks up, or the hint about hidden lessons would
// appear even when they were requested.
const Command lessons_list{
    "agent_lesson_list", "Failed:",
    [](std::string_view arg) { return agent_list_request(arg, LESSONS_USAGE, "--include-dismissed", "include_dismissed"); },
    [](const Json& result, const Json& params, std::string_view) { return format_lessons(result, params); },
    {}, TypedId::FirstAgent};

const Command lesson_dismiss{"agent_lesson_dismiss", "Failed:",
                             [](std::string_view arg) -> Request {
                                 auto params = build_lesson_dismiss_params(arg);
                                 if (!params) return std::unexpected(error_line(params.error()));
                                 return *params;
                             },
                             [](const Json& result, const Json& params, std::string_view) {
                                 return format_lesson_dismiss(result, params);
                             }};

// format_strengths looks up the same "validated_only" key to choose its note for an empty list.
const Command strengths_list{
    "agent_strength_list", "Failed:",
    [](std::string_view arg) { return agent_list_request(arg, STRENGTHS_USAGE, "--validated-only", "validated_only"); },
    [](const Json& result, const Json& params, std::string_view) { return format_strengths(result, params); },
    {}, TypedId::FirstAgent};

void cmd_eval_delete(CliAgent& agent, std::string_view id) {
    // Checked before the question, so nobody is asked to confirm the deletion of nothing.
    if (id.empty()) return print_out("Usage: /eval delete <id>\n");
    // The id is cleaned for display only; the command receives it as typed. A refusal leaves
    // without running anything.
    if (confirm_plain(fmt::format("Delete eval dataset '{}'?", clean(id)))) run(agent, eval_delete, id);
}

}  // namespace vesk::cli::agent_ops
