// cli/tui/commands.hpp — the work behind the full-screen view's commands.
// Each function runs in a background task of its own: it talks to the
// server through the session and reports only through interface events,
// never touching the App.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cli/tui/app.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::tui::commands {

using Agent = std::shared_ptr<CliAgent>;

// Runs one command that the loop does not run itself.
void execute(Command command, Agent agent, UiSender tx);
// A row chosen in a pick list of the given kind.
void apply_selection(SelectKind kind, std::string value, Agent agent, UiSender tx);
void apply_perm(PermChange change, Agent agent, UiSender tx);
void apply_collection(CollChange change, Agent agent, UiSender tx);
void apply_config(ConfigAction action, Agent agent, UiSender tx);
void submit_form(FormWizard form, Agent agent, UiSender tx);
void submit_agent(AgentWizard wizard, Agent agent, UiSender tx);
void submit_deploy(DeployWizard wizard, Agent agent, UiSender tx);

// How a command reports: a system line, a pick list, a JSON overlay. A send
// after the loop has ended is dropped.
void sys(UiSender& tx, std::string text);
// The list starts on the row whose value is `current`, when there is one.
void open(UiSender& tx, std::string title, std::vector<SelectItem> items, SelectKind kind,
          std::string_view current = {});
void open_json(UiSender& tx, std::string title, const Json& value);

// Whether the executor does the command's work here; the loop hands the
// others to the line mode when it can.
bool handles(CommandKind kind);
// The yes/no question a command asks first (see `confirm_prompt`), naming
// the item as `subject` ("nightly (task-17)"; its text when empty) and the
// connected deployment when the command acts on it; a merge into the
// current chat asks as the line mode does.
std::optional<std::string> confirm_question(const Command& command, const CliAgent& agent,
                                            std::string_view subject = {});

// The /status report.
std::string status_text(const CliAgent& agent);
// The "log" overlay's body for /log's argument ([count] [word]).
std::string log_body(std::string_view arg);
// Makes the chat current (its title and settings too) and shows its history.
void switch_chat(Agent& agent, UiSender& tx, const std::string& id);
// Replaces the conversation shown with the current chat's last 50 messages;
// silent on failure. A command reports after it, or its line would be
// replaced too.
void reload_history(Agent& agent, UiSender& tx);
// Deletes the current chat's last exchange (the reply and its question).
void undo_last_turn(Agent& agent, UiSender& tx);

}  // namespace vesk::cli::tui::commands
