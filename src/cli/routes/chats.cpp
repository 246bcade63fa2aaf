// cli/routes/chats.cpp — chat management: switching, branching, merging,
// editing, history, export and compaction.
#include "cli/chat.hpp"
#include "cli/chats.hpp"
#include "cli/edit.hpp"
#include "cli/history.hpp"
#include "cli/routes/routes.hpp"

namespace vesk::cli::repl::routes {

namespace {

// /edit and /retry send through the shell's own chat turn.
Handler resend(void (*command)(CliAgent&, const edit::Turn&)) {
    // Captures just the command pointer. The turn is chosen when the command runs, not when the
    // table is built, so it follows the state the shell has by then.
    return [command](Shell& s, std::string_view) {
        // The parts pointer may be null and its chat_turn may be unset, so both are tested, the
        // pointer first. Without either, the message goes through the plain chat::cmd_chat.
        edit::Turn turn = s.parts && s.parts->chat_turn ? s.parts->chat_turn : edit::Turn(chat::cmd_chat);
        command(*s.agent, turn);
        return Outcome::Done;
    };
}

// The flag is fixed per row: the bare forms take DEFAULT_COUNT and never parse an argument, while
// the forms ending in a blank hand their text to parse_count.
Handler history_with(bool counted) {
    return [counted](Shell& s, std::string_view arg) {
        history::cmd_history(*s.agent, counted ? history::parse_count(arg) : history::DEFAULT_COUNT);
        return Outcome::Done;
    };
}

}  // namespace

Routes chats_ungated() {
    // Sits apart from chats() so that /compact also runs while no deployment is connected.
    return {
        {"/compact", Kind::Exact,
         [](Shell& s, std::string_view) {
             chats::cmd_compact(*s.agent);
             return Outcome::DoneTight;  // it ends with its own tip
         }},
    };
}

Routes chats() {
    auto picker = [](Shell& s, std::string_view) {
        // The picker gets a plain pointer that it does not own, and it is null when the shell has
        // no cache.
        chats::cmd_chats_interactive(*s.agent, s.cache.get());
        return Outcome::Done;
    };
    // A bare word and the same word with a blank are separate rows: "/chat" opens the picker,
    // while "/chat ab12" resolves the id and then switches. Rows with a usage text print it when
    // the argument is absent; the others run their command with an empty argument.
    return {
        {"/chat", Kind::Exact, picker},
        {"/chats", Kind::Exact, picker},
        {"/chat ", Kind::Arg, with_id({ids::CHAT}, session_command(chats::cmd_switch_chat))},
        {"/new", Kind::Exact, session_command(chats::cmd_new_chat)},
        {"/new from ", Kind::Arg, with_id({ids::CHAT}, session_command(chats::cmd_new_from)),
         "/new from <chat_id>"},
        {"/branch", Kind::Exact,
         [](Shell& s, std::string_view) {
             // The bare form passes an empty argument to the same cmd_branch that gets the typed
             // text from the row below.
             chats::cmd_branch(*s.agent, {});
             return Outcome::Done;
         }},
        {"/branch ", Kind::Arg, session_command(chats::cmd_branch)},
        // Resolved before the merge asks: an unknown source is never merged.
        {"/merge ", Kind::Arg, with_named_id({ids::CHAT, ids::Asks::Yes},
                                [](Shell& s, std::string_view arg, std::string_view subject) {
                                    // The argument carries the resolved id and any words after it,
                                    // and subject is the readable name for the question.
                                    chats::cmd_merge(*s.agent, arg, subject);
                                    return Outcome::Done;
                                }),
         "/merge <source_chat_id> [strategy]"},
        {"/delete", Kind::Exact, session_command(chats::cmd_delete_chat)},
        {"/title ", Kind::Arg, session_command(history::cmd_set_title)},
        {"/edit", Kind::Exact, resend(edit::cmd_edit)},
        {"/undo", Kind::Exact, session_command(edit::cmd_undo)},
        {"/retry", Kind::Exact, resend(edit::cmd_retry)},
        {"/history", Kind::Exact, history_with(false)},
        {"/messages", Kind::Exact, history_with(false)},
        {"/history ", Kind::Arg, history_with(true)},
        {"/messages ", Kind::Arg, history_with(true)},
        {"/message ", Kind::Arg, session_command(history::cmd_message_detail)},
        {"/export", Kind::Exact, session_command(edit::cmd_export)},
    };
}

}  // namespace vesk::cli::repl::routes
