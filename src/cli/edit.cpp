/*
 * Resends, edits, undoes or exports the current chat by way of the CliAgent, which holds the chat
 * id and the last message that the commands share. Editing and retrying hand their text to the
 * caller's `turn`, while undo reads the history, lets undo_targets choose the messages and deletes
 * them one by one. A complete undo blanks the remembered message, which is what makes a later
 * retry refuse. A VeskError during undo or export ends as a printed line instead of leaving the
 * command.
 */
#include "cli/edit.hpp"

#include <limits>

#include <fmt/format.h>

#include "api/event_fields.hpp"
#include "cli/colored.hpp"
#include "cli/display.hpp"
#include "cli_agent.hpp"
#include "files.hpp"
#include "platform/term/prompts.hpp"
#include "render.hpp"
#include "text.hpp"
#include "tool_rows.hpp"

namespace vesk::cli::edit {

namespace {

namespace term = platform::term;
using namespace colored;

void out(std::string_view text) { render::print(text, true); }

void empty(std::string_view message) {
    render::empty_state(message);
    render::print("", true);
}

}  // namespace

void cmd_edit(CliAgent& agent, const Turn& turn) {
    auto last = agent.last_message();
    if (!last) {
        empty("No previous message to edit.");
        return;
    }
    // A TermError leaves `edited` without a value, so the command then ends silently, just as when
    // the prompt itself returns none.
    std::optional<std::string> edited;
    try {
        edited = term::input({.title = "Edit message", .allow_empty = false, .initial_text = *last});
    } catch (const term::TermError&) {
    }
    if (!edited) return;
    // A text of blanks alone is refused here; anything else is sent as typed, untrimmed.
    if (text::trim(*edited).empty()) {
        line(dim, "Empty message, cancelled.");
        return;
    }
    display::print_user_message(*edited);
    out("\n");
    turn(agent, *edited);
}

void cmd_retry(CliAgent& agent, const Turn& turn) {
    auto last = agent.last_message();
    // After an undo the remembered message is empty: there is nothing to send.
    if (!last || last->empty()) {
        empty("No previous message to retry.");
        return;
    }
    // Only the preview is cut: a 61-character message shows its first 60 and "...", while the turn
    // below gets the whole text.
    std::string shown = text::char_count(*last) > 60 ? std::string(text::prefix_chars(*last, 60)) + "..." : *last;
    line(dim, fmt::format("Retrying: {}", shown));
    turn(agent, *last);
}

// Walks from the end of `messages`, so the list must run oldest first. With u1, a1, u2, a2 it
// yields a2 and u2; with u1, a1, a2 it yields a2 alone, because a second reply ends the walk once
// something is collected.
std::vector<UndoTarget> undo_targets(const std::vector<Json>& messages) {
    std::vector<UndoTarget> targets;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        auto id = api::fields::text_of(*it, "id").value_or("");
        if (id.empty()) continue;
        auto role = api::fields::text_of(*it, "role").value_or("");
        if (role == "assistant") {
            if (!targets.empty()) break;
            targets.push_back({std::move(id), role});
        } else if (role == "user") {
            targets.push_back({std::move(id), role});
            break;
        } else if (!targets.empty()) {
            break;
        }
    }
    return targets;
}

void cmd_undo(CliAgent& agent) {
    auto chat = agent.chat_id();
    if (!chat) {
        empty("No active chat.");
        return;
    }
    std::vector<Json> messages;
    try {
        messages = agent.get_history(*chat, std::numeric_limits<uint64_t>::max());
    } catch (const VeskError& e) {
        line(red, fmt::format("Error fetching messages: {}", e.what()));
        return;
    }
    auto targets = undo_targets(messages);
    if (targets.empty()) {
        empty("No messages to undo.");
        return;
    }
    // The views in `roles` point into `targets`, which must stay unchanged until the line is
    // printed.
    std::vector<std::string_view> roles;
    for (const auto& t : targets) roles.push_back(t.role);
    line(dim, fmt::format("Undoing last turn: removing {} message(s) [{}]", targets.size(), fmt::join(roles, " + ")));
    // A failed deletion stops the loop: messages already deleted stay deleted, and the remembered
    // message is kept because the reset at the end is not reached.
    for (const auto& t : targets) {
        try {
            agent.client().delete_chat_message(*chat, t.id);
        } catch (const VeskError& e) {
            line(red, fmt::format("Failed to delete message: {}", e.what()));
            return;
        }
    }
    line(green, fmt::format("Undone - {} message(s) removed.", targets.size()));
    agent.set_last_message(std::string());
}

// The cut to 12 comes before the filter, so the name can hold fewer: "a/b.c-1" gives
// "tovra-chat-abc-1.json".
std::string export_file_name(std::string_view chat_id) {
    std::string part;
    for (char c : text::prefix_chars(chat_id, 12)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) part.push_back(c);
    }
    return fmt::format("tovra-chat-{}.json", part);
}

std::filesystem::path write_chat_export(const CliAgent& agent, std::string_view chat_id,
                                        const std::filesystem::path& dir) {
    auto record = agent.export_chat(chat_id);
    // Bytes that are not UTF-8 are written as U+FFFD rather than losing the file.
    auto text = record.dump(2, ' ', false, Json::error_handler_t::replace);
    auto path = dir / export_file_name(chat_id);
    files::write_file_whole(path, text);
    return path;
}

void cmd_export(CliAgent& agent) {
    auto chat = agent.chat_id();
    if (!chat) {
        empty("No active chat.");
        return;
    }
    std::filesystem::path path;
    try {
        path = write_chat_export(agent, *chat);
    } catch (const VeskError& e) {
        line(red, fmt::format("Error: {}", e.what()));
        return;
    } catch (const std::filesystem::filesystem_error& e) {
        line(red, fmt::format("Failed to write file: {}", e.code().message()));
        return;
    }
    // The whole path: the working directory is not always where the user looks.
    std::error_code ec;
    // absolute() reports failure through `ec`, and then the path as written is shown instead.
    auto whole = std::filesystem::absolute(path, ec);
    out(fmt::format("Chat exported to {}{}{}\n", yellow, render::strip_controls((ec ? path : whole).string()), reset));
}

}  // namespace vesk::cli::edit
