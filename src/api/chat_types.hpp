// api/chat_types.hpp — the server's answers about chats: one chat, the chat
// list, the blocking chat turn and a compaction; and the chat request body
// shared by the blocking and the streamed turn.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "attachment.hpp"
#include "record.hpp"

namespace vesk::api {

struct ChatInfo {
    std::string chat_id;
    std::optional<std::string> title;
    std::optional<std::string> llm_provider;
    std::optional<std::string> llm_model;
    std::optional<uint64_t> message_count;
    std::optional<std::string> agent_id;  // the cascading agent delete selects chats by it
};
inline auto record_fields(rec::Tag<ChatInfo>) {
    return std::tuple{rec::field("chat_id", &ChatInfo::chat_id),
                      rec::field("title", &ChatInfo::title),
                      rec::field("llm_provider", &ChatInfo::llm_provider),
                      rec::field("llm_model", &ChatInfo::llm_model),
                      rec::field("message_count", &ChatInfo::message_count),
                      rec::field("agent_id", &ChatInfo::agent_id)};
}
inline std::string_view record_name(rec::Tag<ChatInfo>) { return "struct ChatInfo"; }

struct ChatListResponse {
    std::vector<ChatInfo> chats;
    std::optional<std::string> current_chat_id;
};
inline auto record_fields(rec::Tag<ChatListResponse>) {
    return std::tuple{rec::field("chats", &ChatListResponse::chats),
                      rec::field("current_chat_id", &ChatListResponse::current_chat_id)};
}
inline std::string_view record_name(rec::Tag<ChatListResponse>) { return "struct ChatListResponse"; }

// The answer of a blocking (not streamed) chat turn.
struct ChatResponse {
    std::string message;
    std::optional<std::string> chat_id;
    std::vector<Json> tool_calls;  // passed on unread
};
inline auto record_fields(rec::Tag<ChatResponse>) {
    return std::tuple{rec::field("message", &ChatResponse::message),
                      rec::field("chat_id", &ChatResponse::chat_id),
                      rec::field("tool_calls", &ChatResponse::tool_calls, rec::Default)};
}
inline std::string_view record_name(rec::Tag<ChatResponse>) { return "struct ChatResponse"; }

struct CompactChatResponse {
    uint64_t folded = 0;
    uint64_t kept_recent = 0;
    uint64_t summary_chars = 0;
    std::optional<std::string> summary_message_id;
    bool already_compact = false;  // everything fit in the keep-recent window
};
inline auto record_fields(rec::Tag<CompactChatResponse>) {
    return std::tuple{rec::field("folded", &CompactChatResponse::folded),
                      rec::field("kept_recent", &CompactChatResponse::kept_recent),
                      rec::field("summary_chars", &CompactChatResponse::summary_chars),
                      rec::field("summary_message_id", &CompactChatResponse::summary_message_id),
                      rec::field("already_compact", &CompactChatResponse::already_compact)};
}
inline std::string_view record_name(rec::Tag<CompactChatResponse>) { return "struct CompactChatResponse"; }

// {"message", "chat_id" when given, "attachments" when there are any}; the
// attachments that cannot be written fail with "failed to encode attachments: …".
Json chat_request_body(std::string_view message, std::optional<std::string_view> chat_id,
                       const std::vector<Attachment>& attachments);

}  // namespace vesk::api
