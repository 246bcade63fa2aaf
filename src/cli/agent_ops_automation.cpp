// Automation through the server's tools: schedules (stored functions run on a
// cron expression), triggers (an agent woken by record changes) and the
// audit log.
#include <fmt/format.h>

#include "cli/agent_ops.hpp"
#include "cli/colored.hpp"
#include "record.hpp"
#include "text.hpp"

namespace vesk::cli::agent_ops {

namespace {

using colored::bold;
using colored::dim;
using colored::green;
using colored::reset;
using colored::yellow;

// Printed when the name is empty, through the create builder itself; the update line further down
// is handed to built() instead, since the update builder has no check on the id.
constexpr std::string_view SCHEDULE_CREATE_USAGE = "Usage: /schedule create <name> --cron \"...\" --function <label>";
constexpr std::string_view SCHEDULE_UPDATE_USAGE =
    "Usage: /schedule update <id> [--cron ...] [--function L] [--enabled on|off] ...";
constexpr std::string_view TRIGGER_CREATE_USAGE =
    "Usage: /trigger create <name> --collection X --event {insert|update|delete} --agent <id> --prompt \"...\"";
constexpr std::string_view TRIGGER_UPDATE_USAGE =
    "Usage: /trigger update <id> [--enabled on|off] [--prompt \"...\"] [--collection X] [--event Y] [--agent Z]";

// The members a schedule's create and update share, visited in order (a
// repeat keeps the last); `with_core` adds name, cron and function (update).
std::expected<Json, std::string> schedule_members(Json params, std::span<const FlagPair> pairs, bool with_core) {
    // A pair that matches no branch is skipped without an error. Create depends on this: its pairs
    // still hold the cron and function flags, and with `with_core` false they fall through here,
    // leaving the values create has already placed in `params` untouched.
    for (const auto& [flag, value] : pairs) {
        if (is_one_of(flag, {"tz", "timezone"})) {
            params["timezone"] = value;
        } else if (is_one_of(flag, {"desc", "description"})) {
            params["description"] = value;
        } else if (is_one_of(flag, {"params", "params-json"})) {
            // Malformed JSON is turned into an error result here, so it ends the build before any
            // request exists. The message repeats the flag as it was spelled, either params or
            // params-json.
            try {
                params["parameters"] = parse_json(value);
            } catch (const JsonError& e) {
                return std::unexpected(fmt::format("--{} must be valid JSON: {}", flag, e.what()));
            }
        } else if (flag == "enabled") {
            // The parsed switch value is stored, not the text; text that enabled_value refuses
            // ends the whole build with its own message, dropping the members gathered so far.
            auto on = enabled_value(value);
            if (!on) return std::unexpected(on.error());
            params["enabled"] = *on;
        } else if (with_core && flag == "name") {
            params["name"] = value;
        } else if (with_core && is_one_of(flag, {"cron", "cron-expression"})) {
            params["cron_expression"] = value;
        } else if (with_core && is_one_of(flag, {"function", "function-label"})) {
            params["function_label"] = value;
        }
    }
    return params;
}

// The match is exact and case-sensitive, so "insert" passes while "Insert" is refused with the
// text quoted back. Trigger create and update both come through here, which keeps their accepted
// values the same.
std::expected<std::string, std::string> event_value(std::string_view value) {
    if (value == "insert" || value == "update" || value == "delete") return std::string(value);
    return std::unexpected(fmt::format("--event must be insert|update|delete, got '{}'", value));
}

// "Created: {id}" with the answer's id, or a question mark.
auto created(std::string_view label) {
    // The lambda holds `label` as a view, so the text behind it must outlive the command. Both
    // callers pass string literals, which last for the whole run; a temporary string here would
    // dangle.
    return [label](const Json& result, const Json&, std::string_view) {
        return success_line(label, " " + text_of(result, "id", "?"));
    };
}

}  // namespace

// --- Schedules -------------------------------------------------------------------------

std::expected<Json, std::string> build_create_schedule_params(std::string_view name, std::span<const FlagPair> pairs) {
    // Checks run in the order name, cron, function, and the first one that fails decides the
    // message. Each missing part is thus reported alone, even when several are absent.
    if (name.empty()) return std::unexpected(std::string(SCHEDULE_CREATE_USAGE));
    auto cron = first_value(pairs, {"cron-expression", "cron"});
    if (!cron) return std::unexpected(std::string("missing --cron \"<expression>\""));
    auto function = first_value(pairs, {"function-label", "function"});
    if (!function) return std::unexpected(std::string("missing --function <label>"));
    // The three required members are set up front and `with_core` is false, so the pass over the
    // pairs can only add timezone, description, parameters and enabled.
    return schedule_members(Json{{"name", name}, {"cron_expression", *cron}, {"function_label", *function}}, pairs,
                            false);
}

std::expected<Json, std::string> build_update_schedule_params(std::string_view id, std::span<const FlagPair> pairs) {
    // Members appear only for flags that were given: `--cron X` alone yields id and
    // cron_expression, and nothing is filled in for the rest. With `with_core` true, a repeated
    // `--cron` ends with its last value.
    return schedule_members(Json{{"id", id}}, pairs, true);
}

std::string format_schedules_list(const Json& result) {
    const auto& items = member(result, "items");
    // An answer whose items are missing, not an array or empty gets the same note, so the loop
    // below can rely on a non-empty array.
    if (!items.is_array() || items.empty()) return note_line("(no schedules)");
    // The widths 22, 22, 14 and 20 must match those in the row format below, or the columns drift
    // apart. Status comes last and needs no width, so its colour codes cannot upset the alignment.
    std::string out = fmt::format("{}{} {} {} {} status{}\n", bold, pad("id", 22), pad("name", 22), pad("cron", 14),
                                  pad("function", 20), reset);
    for (const auto& item : items) {
        // Only an explicit JSON false counts as paused. An item with no enabled member, or with
        // null in it, is shown as enabled.
        auto status = member(item, "enabled") == Json(false) ? fmt::format("{}paused{}", yellow, reset)
                                                             : fmt::format("{}enabled{}", green, reset);
        // Each text is cut to the width of its column before it is padded, so a long name cannot
        // push the later columns to the right.
        out += fmt::format("{} {} {} {} {}\n", pad(cut_bytes(text_of(item, "id", "?"), 22, 21), 22),
                           pad(cut_bytes(text_of(item, "name"), 22, 21), 22),
                           pad(cut_bytes(text_of(item, "cron_expression"), 14, 13), 14),
                           pad(cut_bytes(text_of(item, "function_label"), 20, 19), 20), status);
    }
    return out + "\n" +
           note_line(fmt::format("{} schedule(s). Toggle with /schedule pause|resume <id>.", items.size()));
}

// The list takes no options: whatever follows the command is ignored and an empty object is sent.
const Command schedules_list{"list_schedules", "Failed to list schedules:",
                             [](std::string_view) -> Request { return Json::object(); },
                             [](const Json& result, const Json&, std::string_view) {
                                 return format_schedules_list(result);
                             }};

// built() gets no usage text here because the builder answers an empty name with the usage line
// itself.
const Command schedule_create{"create_schedule", "Failed to create schedule:",
                              built(build_create_schedule_params, std::nullopt), created("Schedule created:")};

const Command schedule_update{"update_schedule", "Failed to update schedule:",
                              built(build_update_schedule_params, SCHEDULE_UPDATE_USAGE), says("Schedule updated.")};

// Pausing has no tool of its own: it is update_schedule with enabled fixed to false, and resume is
// the same call with true. The confirmation names the id from the command line, not one from the
// server's answer, so it goes through clean() before printing.
const Command schedule_pause{
    "update_schedule", "Failed to pause schedule:",
    id_only("Usage: /schedule pause <id>", [](std::string_view id) { return Json{{"id", id}, {"enabled", false}}; }),
    [](const Json&, const Json&, std::string_view id) {
        return success_line(fmt::format("Schedule {} paused.", clean(id)));
    }};

const Command schedule_resume{
    "update_schedule", "Failed to resume schedule:",
    id_only("Usage: /schedule resume <id>", [](std::string_view id) { return Json{{"id", id}, {"enabled", true}}; }),
    [](const Json&, const Json&, std::string_view id) {
        return success_line(fmt::format("Schedule {} resumed.", clean(id)));
    }};

// The request takes the id as it comes, even an empty one; cmd_schedule_delete checks it and asks
// the user before this command runs.
const Command schedule_delete{"delete_schedule", "Failed to delete:",
                              [](std::string_view id) -> Request { return Json{{"id", id}}; },
                              says("Schedule deleted.")};

void cmd_schedule_delete(CliAgent& agent, std::string_view id) {
    if (id.empty()) return print_out(usage("Usage: /schedule delete <id>"));
    // The request goes out only when the question is confirmed; otherwise the function ends here
    // and nothing is sent.
    if (confirm_plain(fmt::format("Delete schedule '{}'? The stored function itself stays put.", clean(id))))
        run(agent, schedule_delete, id);
}

// --- Triggers -----------------------------------------------------------------------------

std::expected<Json, std::string> build_create_trigger_params(std::string_view name, std::span<const FlagPair> pairs) {
    // The order is name, collection, event, agent, prompt, and the first failure ends the build.
    // The event is also validated before the agent is looked up, so `--event foo` without an agent
    // reports the bad event, not the missing agent.
    if (name.empty()) return std::unexpected(std::string(TRIGGER_CREATE_USAGE));
    auto collection = first_value(pairs, {"collection"});
    if (!collection) return std::unexpected(std::string("missing --collection"));
    auto event = first_value(pairs, {"event-type", "event"});
    if (!event) return std::unexpected(std::string("missing --event {insert|update|delete}"));
    auto event_type = event_value(*event);
    if (!event_type) return std::unexpected(event_type.error());
    auto agent_id = first_value(pairs, {"agent-id", "agent"});
    if (!agent_id) return std::unexpected(std::string("missing --agent <id>"));
    auto prompt = first_value(pairs, {"prompt-template", "prompt"});
    if (!prompt) return std::unexpected(std::string("missing --prompt \"...\""));
    // All five members are known to be present by now, and event_type holds the checked value, not
    // the raw flag text. Description and enabled are the optional ones, added afterwards.
    Json params{{"name", name},
                {"collection", *collection},
                {"event_type", *event_type},
                {"agent_id", *agent_id},
                {"prompt_template", *prompt}};
    if (auto description = first_value(pairs, {"desc", "description"})) params["description"] = *description;
    if (auto error = set_first_enabled(params, pairs)) return std::unexpected(*error);
    return params;
}

std::expected<Json, std::string> build_update_trigger_params(std::string_view id, std::span<const FlagPair> pairs) {
    Json params{{"id", id}};
    // Flags are applied in the order given, so `--prompt a --prompt b` sends b. Nothing is
    // required beyond the id: a member without a flag is left out of the request, and a flag that
    // matches no branch is skipped.
    for (const auto& [flag, value] : pairs) {
        if (flag == "name") {
            params["name"] = value;
        } else if (is_one_of(flag, {"desc", "description"})) {
            params["description"] = value;
        } else if (is_one_of(flag, {"event", "event-type"})) {
            // An update is held to the same three event names as a create; a bad one discards the
            // whole request, including valid flags that came before it.
            auto event_type = event_value(value);
            if (!event_type) return std::unexpected(event_type.error());
            params["event_type"] = *event_type;
        } else if (is_one_of(flag, {"agent", "agent-id"})) {
            params["agent_id"] = value;
        } else if (is_one_of(flag, {"prompt", "prompt-template"})) {
            params["prompt_template"] = value;
        } else if (flag == "collection") {
            params["collection"] = value;
        } else if (flag == "enabled") {
            auto on = enabled_value(value);
            if (!on) return std::unexpected(on.error());
            params["enabled"] = *on;
        }
    }
    return params;
}

// No formatter is given, unlike the schedule list, so the way the answer is shown is left to the
// command's default.
const Command triggers_list{"list_triggers", "Failed:", [](std::string_view) -> Request { return Json::object(); }};

// As with schedules, the builder supplies its own usage line for an empty name, so none is passed
// on, whereas update passes one.
const Command trigger_create{"create_trigger", "Failed:", built(build_create_trigger_params, std::nullopt),
                             created("Trigger created:")};

const Command trigger_update{"update_trigger", "Failed:", built(build_update_trigger_params, TRIGGER_UPDATE_USAGE),
                             says("Trigger updated.")};

// Nothing here checks for an empty id or asks for confirmation; cmd_trigger_delete does both and
// should stay the way in.
const Command trigger_delete{"delete_trigger", "Failed:",
                             [](std::string_view id) -> Request { return Json{{"id", id}}; },
                             says("Trigger deleted.")};

void cmd_trigger_delete(CliAgent& agent, std::string_view id) {
    // The empty id is caught before the question, so the user is never asked to confirm the
    // deletion of a trigger without an id.
    if (id.empty()) return print_out(usage("Usage: /trigger delete <id>"));
    if (confirm_plain(fmt::format("Delete trigger '{}'?", clean(id)))) run(agent, trigger_delete, id);
}

// --- Audit log --------------------------------------------------------------------------------

const Command audit_log{"list_audit_log", "Failed:", [](std::string_view arg) -> Request {
                            auto args = parse_flag_args(arg);
                            if (!args) return std::unexpected(error_line(args.error()));
                            // Starting from an empty object means a call without flags sends an
                            // object with no filters, not the null that a default Json would be.
                            Json params = Json::object();
                            // Only the flag pairs are read; other words have no effect. A limit
                            // that does not parse leaves `params` as it was, so `--limit 20
                            // --limit x` still sends 20.
                            for (const auto& [flag, value] : args->pairs) {
                                if (is_one_of(flag, {"target", "target-type", "target_type"}))
                                    params["target_type"] = value;
                                else if (flag == "action")
                                    params["action"] = value;
                                else if (flag == "limit")
                                    if (auto n = parse_count(value)) params["limit"] = *n;  // else left out
                            }
                            return params;
                        }};

}  // namespace vesk::cli::agent_ops
