#include "cli/tui/commands.hpp"

#include <fmt/format.h>

namespace vesk::cli::tui::commands {

std::string not_available(std::string_view word) {
    return fmt::format(
        "/{} isn't available in the full-screen UI yet. Restart with --classic for the line-mode REPL that has it.",
        word);
}

void sys(UiSender& tx, std::string text) { tx.send(UiEvent::System{std::move(text)}); }

void open(UiSender& tx, std::string title, std::vector<SelectItem> items, SelectKind kind) {
    Selection s;
    s.title = std::move(title);
    s.items = std::move(items);
    s.kind = std::move(kind);
    tx.send(UiEvent::OpenSelection{std::move(s)});
}

void open_json(UiSender& tx, std::string title, const Json& value) {
    std::string body;
    try {
        body = value.dump(2);
    } catch (const std::exception&) {
        body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    tx.send(UiEvent::OpenOverlay{std::move(title), std::move(body)});
}

void execute(Command command, Agent, UiSender tx) {
    switch (command.kind) {
    // The loop runs these itself; handed here they do nothing.
    case CommandKind::Empty:
    case CommandKind::Message:
    case CommandKind::Exit:
    case CommandKind::ClearScreen:
    case CommandKind::ShowHelp:
    case CommandKind::NewChat:
    case CommandKind::RetryTurn:
    case CommandKind::GrantCollections:
        return;
    case CommandKind::Unknown:
        sys(tx, not_available(command.text));
        return;
    }
}

namespace {
// The pick lists, editors, forms and wizards that lead here open only from
// commands the view does not offer yet.
void unavailable(UiSender& tx) {
    sys(tx, "That isn't available in the full-screen UI yet. Restart with --classic for the line-mode REPL that has it.");
}
}  // namespace

void apply_selection(SelectKind, std::string, Agent, UiSender tx) { unavailable(tx); }
void apply_perm(PermChange, Agent, UiSender tx) { unavailable(tx); }
void apply_collection(CollChange, Agent, UiSender tx) { unavailable(tx); }
void apply_config(ConfigAction, Agent, UiSender tx) { unavailable(tx); }
void submit_form(FormWizard, Agent, UiSender tx) { unavailable(tx); }
void submit_agent(AgentWizard, Agent, UiSender tx) { unavailable(tx); }
void submit_deploy(DeployWizard, Agent, UiSender tx) { unavailable(tx); }

}  // namespace vesk::cli::tui::commands
