// cli/edit.hpp — the shell's commands on the last exchange of the current
// chat (edit and resend the last message, undo the last turn, send it again)
// and the export of the whole chat into a JSON file. The pieces that decide
// what to delete and where to write are exposed for the full-screen view.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::edit {

// How a command sends a message as a chat turn (the shell's own turn).
using Turn = std::function<void(CliAgent&, std::string_view)>;

// "/edit": the last message, editable in place, sent as a new turn.
void cmd_edit(CliAgent& agent, const Turn& turn);
// "/undo": deletes the newest assistant reply and the user message before it.
void cmd_undo(CliAgent& agent);
// "/retry": the last message sent again.
void cmd_retry(CliAgent& agent, const Turn& turn);
// "/export": the chat as pretty JSON in the working directory; the file's
// whole path is printed.
void cmd_export(CliAgent& agent);

struct UndoTarget {
    std::string id;
    std::string role;  // "assistant" or "user"
    bool operator==(const UndoTarget&) const = default;
};
// What an undo removes, newest first: the last assistant reply (when the
// chat ends with one) and the user message that asked for it. Messages of
// other roles before anything is collected are passed over; messages without
// an id cannot be deleted and are passed over too.
std::vector<UndoTarget> undo_targets(const std::vector<Json>& messages);

// "tovra-chat-{}.json" with the chat id's first 12 characters, keeping only
// ASCII letters, digits, "-" and "_": a server's id never picks the directory.
std::string export_file_name(std::string_view chat_id);
// Writes the chat's export record whole into `dir`; the path written. Throws
// VeskError when the chat cannot be read, std::filesystem::filesystem_error
// when the file cannot be written.
std::filesystem::path write_chat_export(const CliAgent& agent, std::string_view chat_id,
                                        const std::filesystem::path& dir = {});

}  // namespace vesk::cli::edit
