// cli/tui/typed_ids.hpp — the ids typed into the full-screen view's
// commands. A command that names a chat, key, backup, goal, template or
// agent takes the whole id or the beginning of only one (cli/ids), looked
// up in the same list the view shows for that kind; it is resolved in a
// task before the command's yes/no question, so an ambiguous or unknown id
// is one system line and nothing is asked or sent. Commands made by the
// lists' action menus carry whole ids and are not looked up again.
#pragma once
#include <optional>
#include <string_view>

#include "cli/ids.hpp"
#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// Where a command's id is and what to say when no item has it.
struct IdTarget {
    ManageKind list;             // the list that holds the item
    ids::Noun noun;
    std::string_view failure;    // "{failure}: {why}" for an unknown id
    bool first_word = false;     // the id is the text's first word, not the whole text
};
// None for a command without an id to look up.
std::optional<IdTarget> id_target(const Command& command);

// Resolves the command's id, then asks its question (AskConfirm) or runs it.
void resolve_then_run(Command command, Agent agent, UiSender tx);

}  // namespace vesk::cli::tui::commands
