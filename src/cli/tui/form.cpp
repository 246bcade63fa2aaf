/*
 * Fills forms one field at a time and builds the ready-made ones. Typed characters go to the end
 * of the current field; `next` tests that field and moves `index` on only when the test passes, so
 * `index` never exceeds the number of fields. Once it reaches that number the form is complete,
 * editing calls do nothing, and `values` yields the text to submit. The readers in `commands`
 * decide whether a text is acceptable, but their results are not stored: a submission gets the
 * words as typed, only trimmed.
 */
#include "cli/tui/form.hpp"

#include <charconv>
#include <limits>

#include "platform/term/keys.hpp"
#include "platform/term/text_edit.hpp"
#include "text.hpp"

namespace vesk::cli::tui {

// The members are filled by position, and the struct has `value` before `required` while the
// parameters have them the other way round. `check` is not given, so it stays `Text`.
FormField FormField::with_default(std::string label, std::string key, bool required, std::string value) {
    return {std::move(label), std::move(key), std::move(value), required};
}

// Starts at the first field with no error and no scroll. A form without fields would be complete
// at once.
FormWizard FormWizard::with_context(FormKind kind, std::string title, std::vector<FormField> fields,
                                    std::optional<Json> context) {
    return {std::move(title), std::move(fields), 0, kind, std::move(context), {}};
}

namespace commands {

std::optional<bool> parse_bool(std::string_view text) {
    auto t = text::to_lower_ascii(text::trim(text));
    if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
    if (t == "0" || t == "no" || t == "off" || t == "false") return false;
    return std::nullopt;
}

// Reads "+5" as 5, but "+-5" keeps its plus and is refused, since dropping it would turn a
// malformed text into -5.
std::optional<double> parse_number(std::string_view text) {
    // from_chars takes no leading plus; the standard reader does.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must have been read, so "12abc" gives none. This comes before the range test,
    // so a number out of range with other text behind it is refused too.
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Still a number: too large reads as infinity, too small as zero.
        auto e = text.find_first_of("eE");
        // On a range error `v` is not set, so the result is chosen from the text: "1e999" gives
        // infinity, "-1e999" minus infinity and "1e-999" zero.
        const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return text.starts_with('-') ? -magnitude : magnitude;
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::vector<std::string> split_list(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // `<=` lets the last piece be looked at even when it is empty; `start` then becomes size + 1
    // and ends the loop. "a; ;b" split at ';' gives "a" and "b", and an empty text gives an empty
    // list.
    while (start <= text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = text::trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

}  // namespace commands

namespace {

// Why a value does not pass the field's check; empty when it does.
std::string check_failure(const FormField& f) {
    // Blank is decided on the trimmed text, so a required field holding only spaces fails, and an
    // optional one passes whatever its check is.
    auto v = text::trim(f.value);
    if (v.empty()) return f.required ? "required" : "";
    switch (f.check) {
    case FieldCheck::Text: return "";
    case FieldCheck::Number: return commands::parse_number(v) ? "" : "not a number";
    case FieldCheck::Flag: return commands::parse_bool(v) ? "" : "not true/false";
    // A text such as "; ;" is not blank but holds no step, which the `required` test alone would
    // let through.
    case FieldCheck::Steps: return commands::split_list(v, ';').empty() ? "needs at least one step" : "";
    }
    return "";
}

}  // namespace

void FormWizard::next() {
    if (complete()) return;
    // Overwrites the previous message, so a value that now passes also clears it. On failure
    // `index` stays and the typed value is kept for correction.
    error = check_failure(fields[index]);
    if (!error.empty()) return;
    ++index;
}

// The completeness test guards `fields[index]`, which is out of range once all fields are passed.
// The error is cleared because it spoke of the value before this edit.
void FormWizard::push_char(char32_t c) {
    if (complete()) return;
    fields[index].value += platform::term::to_utf8(c);
    error.clear();
}

void FormWizard::pop_char() {
    if (complete()) return;
    platform::term::edit::erase_last(fields[index].value);
    error.clear();
}

// Blank fields are left out altogether, so a submission sees no key rather than an empty string.
// That is how a "blank = leave" field can be told from one that was filled in. The fields
// themselves keep their untrimmed text.
std::vector<std::pair<std::string, std::string>> FormWizard::values() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields) {
        auto v = text::trim(f.value);
        if (!v.empty()) out.emplace_back(f.key, std::string(v));
    }
    return out;
}

namespace {

// Builds on `with_default` with an empty value and then sets the check, which that function does
// not take.
FormField field(std::string label, std::string key, bool required, FieldCheck check = FieldCheck::Text) {
    auto f = FormField::with_default(std::move(label), std::move(key), required, {});
    f.check = check;
    return f;
}

FormWizard plain(FormKind kind, std::string title, std::vector<FormField> fields) {
    return FormWizard::with_context(kind, std::move(title), std::move(fields), std::nullopt);
}

// The id travels in the context, so the user cannot edit it and `values` does not return it.
FormWizard for_agent(FormKind kind, std::string title, std::vector<FormField> fields, std::string agent_id) {
    return FormWizard::with_context(kind, std::move(title), std::move(fields), Json{{"agent_id", std::move(agent_id)}});
}

}  // namespace

FormWizard schedule_form() {
    return plain(FormKind::Schedule, "new schedule",
                 {field("Name", "name", true), field("Cron expression (e.g. 0 9 * * *)", "cron_expression", true),
                  field("Function label (existing stored function)", "function_label", true),
                  field("Description (optional)", "description", false),
                  field("Timezone (optional, e.g. UTC)", "timezone", false)});
}

// The labels name the expected words, but these fields have the `Text` check: the form itself
// tests only that the required ones are not blank.
FormWizard trigger_form() {
    return plain(FormKind::Trigger, "new trigger",
                 {field("Name", "name", true), field("Collection", "collection", true),
                  field("Event type (insert / update / delete)", "event_type", true),
                  field("Agent id (optional)", "agent_id", false), field("Prompt template", "prompt_template", true)});
}

FormWizard webhook_form() {
    return plain(FormKind::Webhook, "register webhook",
                 {field("Name", "name", true),
                  field("Event type (agent.chat.done | agent.tool.failed | agent.paused | trigger.fired | "
                        "customer.session.started | customer.session.ended)",
                        "event_type", true),
                  field("URL (https endpoint)", "url", true), field("Secret (HMAC signing secret)", "secret", true),
                  field("Agent id (optional, scope to one agent)", "agent_id", false)});
}

FormWizard webhook_receiver_form() {
    return plain(FormKind::WebhookReceiver, "register webhook receiver",
                 {field("Name", "name", true),
                  field("Function label (stored function to invoke)", "function_label", true),
                  field("Secret (HMAC verification secret)", "secret", true),
                  field("Signature header (optional, e.g. X-Signature)", "signature_header", false)});
}

FormWizard outbound_webhook_form() {
    return plain(FormKind::OutboundWebhook, "add outbound webhook",
                 {field("URL (https endpoint)", "url", true),
                  field("Events (comma-sep snake_case, e.g. all / task_completed / goal_completed)", "events", false),
                  field("Secret (optional)", "secret", false)});
}

FormWizard task_form() {
    return plain(FormKind::Task, "new scheduled task",
                 {field("Name", "name", true),
                  field("Trigger (cron:0 9 * * * | interval:3600 | once:<iso> | webhook:<url>)", "trigger", true),
                  field("Action (e.g. chat:<prompt>)", "action", true)});
}

// The steps field is both required and checked: blank text fails as "required", text made only of
// semicolons as "needs at least one step".
FormWizard goal_steps_form() {
    return plain(FormKind::GoalSteps, "new goal (manual steps)",
                 {field("Title", "title", true), field("Description (optional)", "description", false),
                  field("Steps (semicolon-separated)", "steps", true, FieldCheck::Steps)});
}

// Every field is optional, so the form can be completed with nothing filled in; `values` is then
// empty and only the agent id is carried.
FormWizard agent_limits_form(std::string agent_id) {
    return for_agent(FormKind::AgentLimits, "set agent limits",
                     {field("Max tokens/day (blank = leave)", "max_tokens_per_day", false, FieldCheck::Number),
                      field("Max calls/day (blank = leave)", "max_calls_per_day", false, FieldCheck::Number),
                      field("Max cost USD/day (blank = leave)", "max_cost_usd_per_day", false, FieldCheck::Number)},
                     std::move(agent_id));
}

// Each setting has three outcomes: a true word, a false word, or blank, which leaves its key out
// of `values`.
FormWizard agent_capabilities_form(std::string agent_id) {
    return for_agent(FormKind::AgentCapabilities, "set agent capabilities",
                     {field("Gemini grounding (true/false, blank=leave)", "gemini_grounding", false, FieldCheck::Flag),
                      field("Accept attachments (true/false, blank=leave)", "accept_attachments", false, FieldCheck::Flag)},
                     std::move(agent_id));
}

// Unlike the capabilities, both flags are required, so each must be answered explicitly. Blank
// origins are simply absent from `values`.
FormWizard agent_public_form(std::string agent_id) {
    return for_agent(FormKind::AgentPublic, "set agent public config",
                     {field("Public enabled (true/false)", "enabled", true, FieldCheck::Flag),
                      field("Anonymous allowed (true/false)", "anonymous_allowed", true, FieldCheck::Flag),
                      field("Allowed origins (comma-sep, blank=any)", "allowed_origins", false)},
                     std::move(agent_id));
}

// Goes by the exact key, not the label. A new form field is treated as a secret only if its key is
// "secret", as in the webhook, receiver and outbound forms.
bool is_secret_field(std::string_view key) { return key == "secret"; }

}  // namespace vesk::cli::tui
