// cli/tui/form.hpp — the generic form of the full-screen view: a titled list
// of text fields filled one after the other, then confirmed. The kind tells
// the submission what to send; the form interprets no value itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record.hpp"

namespace vesk::cli::tui {

struct FormField {
    std::string label;
    std::string key;
    std::string value;
    bool required = false;  // the form does not move past it while blank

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

    static FormWizard with_context(FormKind kind, std::string title, std::vector<FormField> fields,
                                   std::optional<Json> context);

    // Every field passed: the form waits for its yes/no.
    bool complete() const { return index >= fields.size(); }
    // To the next field, unless the current one is required and blank.
    void next();
    void push_char(char32_t c);
    void pop_char();  // within the current field; never goes back a field
    // (key, trimmed value) of every field that is not blank, in field order.
    std::vector<std::pair<std::string, std::string>> values() const;
};

}  // namespace vesk::cli::tui
