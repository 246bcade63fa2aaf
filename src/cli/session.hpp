// cli/session.hpp — taking a signed-in session to the point where the user
// can chat: a database connected by hand, the last chat restored, the chosen
// provider and model saved, a chat made sure of, and the short context shown
// above the first prompt. None of these fails outward: each prints or logs
// what went wrong and returns.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat_types.hpp"
#include "config/core.hpp"
#include "record.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::session {

// Asks for the database's API key (hidden), reconnects the session to
// `tovra_url` with it and saves the connection; runs the first-run wizard when
// the session has neither a model nor an active agent, then makes sure a chat
// exists. A failed connection leaves the session's previous URL and key.
void connect_manual(CliAgent& agent, std::string_view tovra_url);

// Synchronises the server's model configuration and reopens the remembered
// chat when the server still has it. False only when the sync failed.
bool establish_connection(CliAgent& agent);

// Saves the session's provider and model into config.toml's `default` table.
void persist_config(const CliAgent& agent);

// Creates a chat (and remembers it) when the session has none; a failure is
// only logged.
void ensure_chat_session(CliAgent& agent);

// Recent chats, the last messages of the current chat and a tip; nothing
// without a current chat. Names the chat after its first user message when it
// has no title yet.
void show_startup_context(CliAgent& agent);

// The first line of `text`, cut to `n` characters followed by "..." when longer.
std::string truncate(std::string_view text, size_t n);

// Points a configuration at a local database: deployment "local" and the URL;
// everything else, the API key included, stays.
void apply_local_connection(config::Config& config, std::string_view tovra_url);

// The blocks of the start-up context as text (empty when they are left out):
// up to three recent chats (only when there are at least two), and the last
// three messages, oldest first.
std::string recent_chats_text(const std::vector<api::ChatInfo>& chats, std::string_view current_chat_id);
std::string last_messages_text(const std::vector<Json>& messages);

}  // namespace vesk::cli::session
