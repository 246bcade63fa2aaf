// cli/chats.hpp — the shell's chat management: a new chat (blank or with
// another chat's settings), a branch of the current one, the chat picker and
// the switch by id with its preview, merging, deleting and compacting. Each
// command prints its own outcome and never throws; the checks and texts it is
// built from are exposed beside it so the full-screen view can share them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat_types.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::completion {
struct SharedCache;
}

namespace vesk::cli::chats {

// "/new": a blank chat becomes current and is remembered.
void cmd_new_chat(CliAgent& agent);
// "/new from <id>": the source chat's provider, model and collections are
// applied first (they stay even when creating fails), then a blank chat.
void cmd_new_from(CliAgent& agent, std::string_view source_id);
// "/branch [index]": a copy of the current chat up to the message index (the
// whole chat without one) becomes current.
void cmd_branch(CliAgent& agent, std::string_view arg);

// "/chat", "/chats": the type-to-search list of chats, the current one
// preselected; switches to the choice or starts a new chat. The completion
// cache's chat list is refreshed afterwards when one is given.
void cmd_chats_interactive(CliAgent& agent, completion::SharedCache* cache);
// "/chat <id>": switches, applies the chat's settings, shows its last messages.
void cmd_switch_chat(CliAgent& agent, std::string_view chat_id);

// "/merge <source> [strategy]": folds another chat into the current one
// after the user agreed to the question naming `subject` (the source as
// resolved: "hello there (2c2cde79-5af)"; its short id when empty).
void cmd_merge(CliAgent& agent, std::string_view args, std::string_view subject = {});
// "/delete": deletes the current chat after the user agreed, then starts a
// new one. When that fails the session is left without a current chat.
void cmd_delete_chat(CliAgent& agent);

// "/compact": asks the server to fold the older messages into a summary.
void cmd_compact(CliAgent& agent);

// --- The checks and texts the commands are built from ------------------------

// The first 12 characters of a chat id (all of a shorter one).
std::string short_id(std::string_view chat_id);

// A branch point: an optional "+" then decimal digits, above 0 and within 64
// bits; none for anything else.
std::optional<uint64_t> parse_branch_index(std::string_view arg);

inline constexpr std::string_view DEFAULT_MERGE_STRATEGY = "Chronological";
// Exactly one of Chronological, Summarized, LatestOnly, Interleaved.
bool is_merge_strategy(std::string_view name);

struct MergeArgs {
    std::string source;    // empty: no arguments
    std::string strategy;  // as typed, DEFAULT_MERGE_STRATEGY when left out
};
// Split at every single blank: a double blank makes the strategy empty.
MergeArgs parse_merge_args(std::string_view args);

// One row of the chat picker.
std::string chat_row(const api::ChatInfo& chat, bool active);
// The rows of a chat's newest messages shown after a switch; empty without messages.
std::string preview_text(const std::vector<Json>& messages);

// What /compact prints after the request.
std::string compact_outcome_text(const api::CompactChatResponse& answer);

}  // namespace vesk::cli::chats
