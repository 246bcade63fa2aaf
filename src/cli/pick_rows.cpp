/*
 * Turns server data and settings into one-line texts for the shell's pick lists, and checks the
 * numbers typed at its prompts. JSON is read through the field helpers, and a missing field gets a
 * placeholder such as "?" or "(no-id)", so an incomplete record still gives a row. Names and
 * descriptions go through `clean` before they are padded or cut, so widths are counted on what is
 * shown. No state is kept between calls, and only the log line writer at the end touches a file
 * descriptor.
 */
#include "cli/pick_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/layout.hpp"
#include "platform/term/terminal.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::pick_rows {

namespace {

namespace fields = api::fields;

// Server text made safe for one line: controls gone, line ends and tabs blanks.
std::string clean(std::string_view s) { return render::strip_controls_one_line(s); }

constexpr std::string_view reset = "\x1b[0m";

// False for a missing field as well as an empty one, so a key saved as "" counts as no key.
bool non_empty_text(const Json& j, const std::string& key) {
    auto v = fields::text_of(j, key);
    return v && !v->empty();
}

// The first `keep` characters and `mark` when the text has `limit` or more.
std::string cut(std::string_view s, size_t limit, size_t keep, std::string_view mark) {
    // With limit 56, keep 52 and a one-character mark, 55 characters pass whole and 56 become 52
    // plus the mark, 53 in all.
    if (text::char_count(s) < limit) return std::string(s);
    return std::string(text::prefix_chars(s, keep)) + std::string(mark);
}

// Indent -1 keeps the JSON on one line. The replace handler puts U+FFFD for invalid UTF-8, where
// the default handler would throw and lose the row.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// --- Rows ------------------------------------------------------------------------

std::string model_row(std::string_view name, std::string_view current_model) {
    auto shown = clean(name);
    // The match uses the name as received, not the cleaned one, so stripping cannot make two names
    // look equal.
    return name == current_model ? shown + "  <- active" : shown;
}

std::string provider_row(std::string_view id, std::string_view label, std::string_view status,
                         const std::optional<std::string>& detail, bool active) {
    return fmt::format("{} - {}  [{}]{}{}", clean(id), clean(label), clean(status),
                       detail && !detail->empty() ? "  " + clean(*detail) : std::string(),
                       active ? render::active_marker() : std::string());
}

std::string tool_row(std::string_view kind, std::string_view name, std::string_view description) {
    auto shown_name = clean(name);
    // The test comes before the subtraction because size_t would wrap: a name of 10 characters
    // gets 14 blanks, one of 30 gets none. Counting characters rather than bytes keeps the column
    // straight for non-ASCII names.
    size_t pad = 24 > text::char_count(shown_name) ? 24 - text::char_count(shown_name) : 0;
    return fmt::format("[{}]  {}{}  {}", kind == "function" ? "func" : kind, shown_name, std::string(pad, ' '),
                       cut(clean(description), 56, 52, "\u2026"));
}

std::string template_row(const GoalTemplate& t) {
    return fmt::format("[{}] {}{}", to_string(t.category), clean(t.name),
                       t.source == TemplateSource::BuiltIn ? " (built-in)" : " (custom)");
}

std::string disk_row(const Json& disk) {
    auto id = fields::text_of(disk, "disk_id");
    // The second key is read only when the first gives no text.
    if (!id) id = fields::text_of(disk, "id");
    auto shown = clean(id.value_or("(no-id)"));
    size_t pad = 24 > text::char_count(shown) ? 24 - text::char_count(shown) : 0;
    return fmt::format("{}{} {}", shown, std::string(pad, ' '), clean(fields::text_of(disk, "status").value_or("")));
}

std::string trigger_text(const Json& trigger) {
    // A trigger that is already text is returned as it came; `task_row` does the cleaning. For an
    // object the first known key wins, in the order tested below, so {"every_secs": 300} gives
    // "every 300s".
    if (trigger.is_string()) return trigger.get<std::string>();
    if (trigger.is_object()) {
        // The server's rows say "cron"; the tagged form /task create writes says "expression".
        auto cron = fields::text_of(trigger, "cron");
        if (!cron) cron = fields::text_of(trigger, "expression");
        if (cron) return fmt::format("cron: {}", text::trim(*cron));
        if (auto every = fields::uint_of(trigger, "every_secs")) return fmt::format("every {}s", *every);
        if (auto delay = fields::uint_of(trigger, "delay_secs")) return fmt::format("once in {}s", *delay);
        if (auto path = fields::text_of(trigger, "path")) return fmt::format("webhook: {}", *path);
    }
    return compact(trigger);
}

std::string task_row(const Json& task) {
    auto status = fields::text_of(task, "status");
    // Dim stays for a missing status and for one not named below.
    std::string_view color = "\x1b[2m";
    if (status == "active") color = "\x1b[32m";
    else if (status == "paused") color = "\x1b[33m";
    else if (status == "failed") color = "\x1b[31m";
    Json trigger = fields::any_of(task, "trigger");
    return fmt::format("{}[{}]{} {} {}({}) runs: {}{}", color, clean(status.value_or("?")), reset,
                       clean(fields::text_of(task, "name").value_or("?")), "\x1b[2m", clean(trigger_text(trigger)),
                       fields::uint_of(task, "run_count").value_or(0), reset);
}

// --- Providers -------------------------------------------------------------------

std::string provider_label(std::string_view id, std::string_view listed_label) {
    if (id == "anthropic") return "Anthropic (Claude)";
    if (id == "openai") return "OpenAI / Local (LM Studio, Ollama, etc.)";
    return std::string(listed_label);
}

ProviderStatus provider_status(std::string_view id, const Json& settings,
                               const std::map<std::string, ProviderKeyStatus>& checks) {
    ProviderStatus out;
    if (id == "anthropic" || id == "gemini" || id == "perplexity") {
        out.status = non_empty_text(settings, fmt::format("{}_api_key", id)) ? "configured" : "no key";
    } else if (id == "openai") {
        // A URL is looked at before the key, so with both set the detail shows the URL.
        if (auto url = fields::text_of(settings, "openai_api_url"); url && !url->empty()) {
            out = {"configured", fmt::format("url: {}", *url)};
        } else if (non_empty_text(settings, "openai_api_key")) {
            out = {"configured", "api.openai.com"};
        } else {
            out.status = "no key";
        }
    } else {
        out.status = "unknown";
    }
    // A key check replaces only "configured", and the detail stays. Without a key the check is not
    // consulted.
    if (out.status == "configured")
        if (auto it = checks.find(std::string(id)); it != checks.end()) out.status = short_provider_check(it->second);
    return out;
}

// --- Filters and look-ups ---------------------------------------------------------

bool in_scope(ToolScope scope, std::string_view kind) {
    switch (scope) {
        case ToolScope::Server:
            return kind == "server";
        case ToolScope::Client:
            return kind != "server";
        case ToolScope::All:
            break;
    }
    return true;
}

std::string status_text(std::optional<uint16_t> status) {
    return status ? fmt::format("{}", *status) : "(no status)";
}

// --- /config number prompts -------------------------------------------------------

std::optional<uint32_t> parse_u32(std::string_view typed) {
    auto n = text::parse_unsigned(text::trim(typed));
    // The range test must precede the cast: 4294967296 is refused here, where the cast would turn
    // it into 0.
    if (!n || *n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

std::optional<std::string> check_number(const NumberCheck& check, std::string_view typed) {
    auto n = parse_u32(typed);
    if (!n) return "Please enter a whole number";
    // Both bounds are inclusive: for MAX_ROUNDS 100 passes and 101 gets the message.
    if (*n < check.min || (check.max && *n > *check.max)) return std::string(check.message);
    return std::nullopt;
}

// --- Pagers -----------------------------------------------------------------------

void print_log_line(int fd, std::string_view line) {
    platform::term::write_quietly(fd, layout::colorize_log_line(line) + "\n");
}

}  // namespace vesk::cli::pick_rows
