// cli/tui/typed_ids.hpp — the ids typed into the full-screen view's
// commands. A command that names a chat, key, backup, goal, task, template,
// agent or deployment takes what the line mode takes (cli/ids): the whole
// id, the beginning of only one, or the name the lists show. It is resolved
// in a task before the command's yes/no question, so an ambiguous or
// unknown id is one system line and nothing is asked or sent, and the
// question names the item. The lists' action menus come through here too:
// their whole ids find the item's name for the question.
#pragma once
#include <optional>

#include "cli/ids.hpp"
#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// Where a command's id is.
enum class IdAt : uint8_t {
    Text,        // the whole text
    FirstWord,   // the text's first word
    SecondWord,  // its second word
    Opt,         // the optional argument
};
struct IdTarget {
    ids::Noun noun;
    IdAt at = IdAt::Text;
    ids::Takes takes = ids::Takes::Id;
};
// None for a command without an id to look up.
std::optional<IdTarget> id_target(const Command& command);

// Resolves the command's id, then asks its question (AskConfirm) or runs it.
void resolve_then_run(Command command, Agent agent, UiSender tx);

}  // namespace vesk::cli::tui::commands
