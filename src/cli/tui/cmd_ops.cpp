/*
 * Turns one parsed command into a call to a server tool picked by name, and the reply into a JSON
 * overlay or a one-line system message. run_ops_command chooses a helper by the command's kind and
 * hands it the typed text; the helper fills gaps from the active agent or current chat, builds the
 * JSON parameters and calls call_tool. A failed call ends the helper with its error text and opens
 * nothing. Two groups go another way: outbound webhook removal uses the agent's client directly,
 * and the New kinds only open a form. Nothing is kept here between commands.
 */
#include "cli/tui/cmd_ops.hpp"

#include <limits>

#include <fmt/format.h>

#include "record.hpp"
#include "cli/server_tool_args.hpp"
#include "cli/tui/lists.hpp"
#include "cli/tui/report.hpp"
#include "cli_agent.hpp"
#include "files.hpp"
#include "text.hpp"

namespace vesk::cli::tui::commands {

using K = CommandKind;
using agent_ops::call_tool;

void tovra_tool_overlay(Agent& agent, UiSender& tx, std::string_view title, std::string_view tool,
                        const Json& params) {
    auto reply = call_tool(*agent, tool, params);
    // sys returns void, so returning it reports the failure and leaves in one step; the helpers
    // below use the same form.
    if (!reply) return sys(tx, fmt::format("Failed to load {}: {}", title, reply.error()));
    open_json(tx, std::string(title), *reply);
}

void tovra_delete(Agent& agent, UiSender& tx, std::string_view tool, const std::string& id) {
    auto reply = call_tool(*agent, tool, Json{{"id", id}});
    if (!reply) return sys(tx, fmt::format("Failed: {}", reply.error()));
    // Only the front is cut: "delete_webhook_receiver" with id "r1" reads "webhook_receiver r1
    // deleted."
    std::string_view what = tool;
    while (what.starts_with("delete_")) what.remove_prefix(7);
    sys(tx, fmt::format("{} {} deleted.", what, id));
}

namespace {

// The id typed, else the active agent's.
std::optional<std::string> agent_id_or_active(const Agent& agent, const std::optional<std::string>& typed) {
    if (typed) return typed;
    return active_agent_id(*agent);
}

// `word` is the slash command named in the usage line, `title` the overlay's heading. With no
// typed id and no active agent, no call is made.
void agent_overlay(Agent& agent, UiSender& tx, const std::optional<std::string>& typed, std::string_view word,
                   std::string_view title, std::string_view tool) {
    auto id = agent_id_or_active(agent, typed);
    if (!id) return sys(tx, fmt::format("Usage: /{} <agent_id> (no active agent).", word));
    tovra_tool_overlay(agent, tx, title, tool, Json{{"agent_id", *id}});
}

void orchestrations(Agent& agent, UiSender& tx, const std::optional<std::string>& typed) {
    auto chat = typed ? typed : agent->chat_id();
    if (!chat) return sys(tx, "Usage: /orchestrations <chat_id> (no active chat).");
    // The same tool answers /sessions, selected there by agent_id and here by parent_chat_id; the
    // limit passed is 100.
    tovra_tool_overlay(agent, tx, "orchestrations", "get_agent_trace", Json{{"parent_chat_id", *chat}, {"limit", 100}});
}

// A whole text read as a signed decimal number, one leading sign allowed.
std::optional<int64_t> parse_signed(std::string_view s) {
    bool negative = s.starts_with('-');
    if (negative || s.starts_with('+')) s.remove_prefix(1);
    // One sign is already gone, so a second one, as in "+-5", is refused here whatever
    // parse_unsigned would accept.
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
    auto magnitude = text::parse_unsigned(s);
    if (!magnitude) return std::nullopt;
    constexpr auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further than the positive: 9223372036854775808 passes with a
    // minus and is refused without one.
    if (*magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
    // That one extra magnitude has no positive int64_t to negate, so the minimum is returned
    // directly; a smaller one, such as 5, is cast first and then negated to -5.
    if (negative) return *magnitude == limit + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*magnitude);
    return static_cast<int64_t>(*magnitude);
}

void lesson_dismiss(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [eval_id, rest] = sub2(arg);
    auto index = parse_signed(rest);
    // "ev1 3" sends case_index 3, while "ev1 x" shows the usage line. A negative index passes too;
    // its range is left to the server.
    if (eval_id.empty() || !index) return sys(tx, "Usage: /lessons dismiss <eval_id> <case_index>");
    auto reply = call_tool(*agent, "agent_lesson_dismiss", Json{{"eval_id", eval_id}, {"case_index", *index}});
    sys(tx, reply ? std::string("Lesson dismissed.") : fmt::format("Failed to dismiss lesson: {}", reply.error()));
}

void webhook_test(Agent& agent, UiSender& tx, const std::string& id) {
    auto reply = call_tool(*agent, "test_webhook", Json{{"id", id}});
    sys(tx, reply ? fmt::format("Test event sent to webhook {}.", id)
                  : fmt::format("Failed to test webhook: {}", reply.error()));
}

// "<name> <cases-json-file>": the file's JSON goes to the server as it is;
// the server judges its shape.
void eval_create(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [name, path] = sub2(arg);
    if (name.empty() || path.empty()) return sys(tx, "Usage: /evals create <name> <cases-json-file>");
    auto bytes = files::read_file_text(path);
    if (!bytes) return sys(tx, fmt::format("Failed to read '{}': {}", path, bytes.error()));
    Json cases;
    try {
        // KeepLast lets a repeated key through with its later value: {"a":1,"a":2} is read as a =
        // 2. A syntax error throws and is reported before the server is called.
        cases = parse_json(*bytes, DuplicateKeys::KeepLast);
    } catch (const std::exception& e) {
        return sys(tx, fmt::format("Cases file is not valid JSON: {}", e.what()));
    }
    auto reply = call_tool(*agent, "create_eval", Json{{"name", name}, {"cases", std::move(cases)}});
    sys(tx, reply ? fmt::format("Eval dataset '{}' created.", name)
                  : fmt::format("Failed to create eval: {}", reply.error()));
}

void eval_run(Agent& agent, UiSender& tx, const std::string& arg) {
    auto [eval_id, typed] = sub2(arg);
    // A typed agent id wins over the active one; with neither, agent_id goes out as an empty
    // string.
    auto agent_id = typed.empty() ? active_agent_id(*agent).value_or("") : typed;
    auto reply = call_tool(*agent, "run_eval", Json{{"eval_id", eval_id}, {"agent_id", agent_id}});
    if (!reply) return sys(tx, fmt::format("Failed to run eval: {}", reply.error()));
    open_json(tx, fmt::format("eval run: {}", eval_id), *reply);
}

void eval_runs(Agent& agent, UiSender& tx, const std::string& arg) {
    auto id = text::trim(arg);
    // No id means no eval_id member at all, rather than an empty one.
    auto params = id.empty() ? Json::object() : Json{{"eval_id", id}};
    auto reply = call_tool(*agent, "list_eval_runs", params);
    if (!reply) return sys(tx, fmt::format("Failed to list eval runs: {}", reply.error()));
    open_json(tx, "eval runs", *reply);
}

// By the id the list showed, never by a position that may have moved since.
void outbound_delete(Agent& agent, UiSender& tx, const std::string& id) {
    // The success line depends on attempt returning true, so a removal that did not go through is
    // not announced as done.
    if (attempt(tx, "Failed to remove", [&] { agent->client().remove_webhook_config(id); }))
        sys(tx, fmt::format("Outbound webhook {} removed.", id));
}

}  // namespace

// Wider than the switch in run_ops_command: the six List kinds count as this family here, but
// run_ops_command returns false for them, so another runner has to take them.
bool is_ops_command(CommandKind kind) {
    switch (kind) {
    case K::ShowAudit:
    case K::ShowSessions:
    case K::ShowLessons:
    case K::LessonDismiss:
    case K::ShowOrchestrations:
    case K::ScheduleDelete:
    case K::TriggerDelete:
    case K::WebhookDelete:
    case K::WebhookTest:
    case K::ReceiverDelete:
    case K::EvalCreate:
    case K::EvalRun:
    case K::EvalRuns:
    case K::EvalDelete:
    case K::OutboundDelete:
    case K::ScheduleNew:
    case K::TriggerNew:
    case K::WebhookNew:
    case K::ReceiverNew:
    case K::OutboundNew:
    // the lists, which the management lists run
    case K::ListSchedules:
    case K::ListTriggers:
    case K::ListWebhooks:
    case K::ListReceivers:
    case K::ListOutbound:
    case K::ListEvals: return true;
    default: return false;
    }
}

// True means the kind was recognised, not that the work succeeded: a failed call or a usage line
// also returns true, which keeps execute from showing its closing message. Kinds with an optional
// id read c.opt, the others that need an argument c.text. A kind added here must also go into
// is_ops_command, which handles asks.
bool run_ops_command(Command& c, Agent& agent, UiSender& tx) {
    switch (c.kind) {
    case K::ShowAudit: tovra_tool_overlay(agent, tx, "audit log", "list_audit_log", Json::object()); return true;
    case K::ShowSessions: agent_overlay(agent, tx, c.opt, "sessions", "agent sessions", "get_agent_trace"); return true;
    case K::ShowLessons: agent_overlay(agent, tx, c.opt, "lessons", "agent lessons", "agent_lesson_list"); return true;
    case K::LessonDismiss: lesson_dismiss(agent, tx, c.text); return true;
    case K::ShowOrchestrations: orchestrations(agent, tx, c.opt); return true;
    case K::ScheduleDelete: tovra_delete(agent, tx, "delete_schedule", c.text); return true;
    case K::TriggerDelete: tovra_delete(agent, tx, "delete_trigger", c.text); return true;
    case K::WebhookDelete: tovra_delete(agent, tx, "delete_webhook", c.text); return true;
    case K::WebhookTest: webhook_test(agent, tx, c.text); return true;
    case K::ReceiverDelete: tovra_delete(agent, tx, "delete_webhook_receiver", c.text); return true;
    case K::EvalCreate: eval_create(agent, tx, c.text); return true;
    case K::EvalRun: eval_run(agent, tx, c.text); return true;
    case K::EvalRuns: eval_runs(agent, tx, c.text); return true;
    case K::EvalDelete: tovra_delete(agent, tx, "delete_eval", c.text); return true;
    case K::OutboundDelete: outbound_delete(agent, tx, c.text); return true;
    // The forms' submission sends what they create.
    case K::ScheduleNew: tx.send(UiEvent::OpenForm{schedule_form()}); return true;
    case K::TriggerNew: tx.send(UiEvent::OpenForm{trigger_form()}); return true;
    case K::WebhookNew: tx.send(UiEvent::OpenForm{webhook_form()}); return true;
    case K::ReceiverNew: tx.send(UiEvent::OpenForm{webhook_receiver_form()}); return true;
    case K::OutboundNew: tx.send(UiEvent::OpenForm{outbound_webhook_form()}); return true;
    default: return false;
    }
}

}  // namespace vesk::cli::tui::commands
