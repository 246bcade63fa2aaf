// cli/tui/form.hpp — the generic form of the full-screen view: a titled list
// of text fields filled one after the other, then confirmed. The kind tells
// the submission what to send; the form interprets no value itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record.hpp"

namespace vesk::cli::tui {

// What a filled-in value must read as before the form moves past it.
enum class FieldCheck : uint8_t {
    Text,    // anything
    Number,  // a decimal number (signs, decimals, exponents)
    Flag,    // true/false, yes/no, on/off, 1/0
    Steps,   // at least one non-blank piece between semicolons
};

struct FormField {
    std::string label;
    std::string key;
    std::string value;
    bool required = false;  // the form does not move past it while blank
    FieldCheck check = FieldCheck::Text;  // applies to a value that is not blank

    static FormField with_default(std::string label, std::string key, bool required, std::string value);
    bool operator==(const FormField&) const = default;
};

enum class FormKind : uint8_t {
    Schedule,
    Trigger,
    Webhook,
    WebhookReceiver,
    Template,
    AgentLimits,
    OutboundWebhook,
    Task,
    GoalSteps,
    AgentCapabilities,
    AgentPublic,
};

struct FormWizard {
    std::string title;
    std::vector<FormField> fields;
    size_t index = 0;  // the current field; fields.size() once all are passed
    FormKind kind = FormKind::Schedule;
    std::optional<Json> context;  // carried to the submission unchanged
    std::string error;            // why the current field was not accepted; shown beside it
    size_t scroll = 0;            // filled in: rows the confirmation is scrolled up from its end

    static FormWizard with_context(FormKind kind, std::string title, std::vector<FormField> fields,
                                   std::optional<Json> context);

    // Every field passed: the form waits for its yes/no.
    bool complete() const { return index >= fields.size(); }
    // To the next field, unless the current one is required and blank or its
    // value does not pass its check (then `error` says why).
    void next();
    void push_char(char32_t c);
    void pop_char();  // within the current field; never goes back a field
    // (key, trimmed value) of every field that is not blank, in field order.
    std::vector<std::pair<std::string, std::string>> values() const;
};

// The forms the view offers. Every value starts empty; the agent forms carry
// the agent id in their context ({"agent_id": id}), never as a field.
FormWizard schedule_form();
FormWizard trigger_form();
FormWizard webhook_form();
FormWizard webhook_receiver_form();
FormWizard outbound_webhook_form();
FormWizard task_form();
FormWizard goal_steps_form();
FormWizard agent_limits_form(std::string agent_id);
FormWizard agent_capabilities_form(std::string agent_id);
FormWizard agent_public_form(std::string agent_id);

namespace commands {
// A yes/no answer: 1/on/yes/true or 0/off/no/false, any letter case, white
// space around ignored; none for anything else.
std::optional<bool> parse_bool(std::string_view text);
// A decimal number as the standard reader takes it (sign, decimals,
// exponent, also inf and nan); none when the whole text is not one.
std::optional<double> parse_number(std::string_view text);
// The pieces of a list value split at `sep`, each trimmed, blanks dropped.
std::vector<std::string> split_list(std::string_view text, char sep);
}  // namespace commands

// Whether a field's value is a secret: drawn masked, kept out of replies.
bool is_secret_field(std::string_view key);

}  // namespace vesk::cli::tui
