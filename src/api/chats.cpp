// Chat and message endpoints, the blocking chat turn and the three posts to
// /chat/tool-result.
#include <fmt/format.h>

#include "api/client.hpp"

namespace vesk::api {

namespace {

// Only the chat id is encoded; rest is appended as it stands so that its slashes survive, and a
// caller putting another id into it must encode that id first. Id "c1" with rest "/title" gives
// "/chats/c1/title".
std::string chat_path(std::string_view chat_id, std::string_view rest = {}) {
    return fmt::format("/chats/{}{}", encode(chat_id), rest);
}

// A note that may be absent is sent as null, never left out.
Json text_or_null(std::optional<std::string_view> text) { return text ? Json(std::string(*text)) : Json(nullptr); }

// The members every tool-result post carries.
Json tool_call_body(std::string_view call_id, std::string_view chat_id, std::string_view tool_name) {
    // A braced list of pairs that each begin with a string becomes a JSON object, which the
    // callers then extend with their own members.
    return Json{{"call_id", call_id}, {"chat_id", chat_id}, {"tool_name", tool_name}};
}

}  // namespace

// The blocking and the streamed turn both send this body. Absent parts are left out instead of
// being sent as null or as an empty list.
Json chat_request_body(std::string_view message, std::optional<std::string_view> chat_id,
                       const std::vector<Attachment>& attachments) {
    Json body = Json::object();
    body["message"] = std::string(message);
    if (chat_id) body["chat_id"] = std::string(*chat_id);
    if (!attachments.empty()) {
        Json list = Json::array();
        try {
            // Going through text turns the ordered value of the writer into a plain Json. dump()
            // throws on invalid UTF-8 by default, so such an attachment is caught here and not
            // when the whole body is sent.
            for (const auto& a : attachments) list.push_back(Json::parse(rec::write(a).dump()));
        } catch (const std::exception& e) {
            // One failing attachment gives up the whole body; no message goes out with only some
            // of its attachments.
            throw VeskError::agent(fmt::format("failed to encode attachments: {}", e.what()));
        }
        body["attachments"] = std::move(list);
    }
    return body;
}

ChatListResponse VeskClient::list_chats() const { return call_json<ChatListResponse>(auth_get("/chats"), "list sessions"); }

// The path carries the encoded id, the label the id as given.
ChatInfo VeskClient::get_chat_by_id(std::string_view chat_id) const {
    return call_json<ChatInfo>(auth_get(chat_path(chat_id)), fmt::format("get chat {}", chat_id));
}

// Without a source the body is still an empty object, not null.
Json VeskClient::create_chat(std::optional<std::string_view> from) const {
    Json body = Json::object();
    if (from) body["from"] = std::string(*from);
    return call_json<Json>(auth_post("/chats").json(body), "create session");
}

// The index is passed on as given, with no range check on this side.
Json VeskClient::branch_chat(std::string_view parent_chat_id, uint64_t branch_point_idx) const {
    Json body{{"parent_chat_id", parent_chat_id}, {"branch_point_idx", branch_point_idx}};
    return call_json<Json>(auth_post("/chats/branch").json(body), "branch chat");
}

// The source ids keep their order, and neither duplicates nor an empty list are filtered out here.
Json VeskClient::merge_chats(const std::vector<std::string>& source_chat_ids, std::string_view target_chat_id,
                             std::string_view strategy) const {
    Json body{{"source_chat_ids", source_chat_ids}, {"target_chat_id", target_chat_id}, {"strategy", strategy}};
    return call_json<Json>(auth_post("/chats/merge").json(body), "merge chats");
}

// Goes through call, not call_json, so nothing from the server's answer is handed back.
void VeskClient::delete_chat(std::string_view chat_id) const { call(auth_delete(chat_path(chat_id)), "delete chat"); }

void VeskClient::set_chat_title(std::string_view chat_id, std::string_view title) const {
    call(auth_put(chat_path(chat_id, "/title")).json(Json{{"title", title}}), "set title");
}

// None and 0 differ: none leaves "keep_recent" out of the body, while 0 is sent as 0.
CompactChatResponse VeskClient::compact_chat(std::string_view chat_id, std::optional<uint64_t> keep_recent) const {
    Json body = Json::object();
    if (keep_recent) body["keep_recent"] = *keep_recent;
    return call_json<CompactChatResponse>(auth_post(chat_path(chat_id, "/compact")).json(body).timeout(SLOW_TIMEOUT),
                                          "compact");
}

// Reads the answer as a plain value and checks its shape by hand. An answer that is no object, or
// whose "messages" is missing or not an array, gives an empty vector, which looks the same to the
// caller as a chat without messages.
std::vector<Json> VeskClient::get_chat_messages(std::string_view chat_id) const {
    Json answer = call_json<Json>(auth_get(chat_path(chat_id, "/messages")), "get messages");
    if (answer.is_object()) {
        if (auto it = answer.find("messages"); it != answer.end() && it->is_array()) return it->get<std::vector<Json>>();
    }
    return {};
}

void VeskClient::delete_chat_message(std::string_view chat_id, std::string_view message_id) const {
    // The message id is encoded here because chat_path adds its second argument untouched; a slash
    // in the id would otherwise split the path.
    call(auth_delete(chat_path(chat_id, fmt::format("/messages/{}", encode(message_id)))), "delete message");
}

// Waits for the complete answer, hence the longer limit that compact_chat uses too.
ChatResponse VeskClient::chat_with_attachments(std::string_view message, std::optional<std::string_view> chat_id,
                                               const std::vector<Attachment>& attachments) const {
    Json body = chat_request_body(message, chat_id, attachments);
    return call_json<ChatResponse>(auth_post("/chat").json(body).timeout(SLOW_TIMEOUT), "chat");
}

// Sends the decision on a tool call together with its params. It adds no "client_result", which is
// what sets it apart from submit_tool_result_with_output on the same endpoint.
void VeskClient::submit_tool_result(std::string_view call_id, std::string_view chat_id, std::string_view tool_name,
                                    const Json& params, bool approved, bool allow_always,
                                    std::optional<std::string_view> message) const {
    Json body = tool_call_body(call_id, chat_id, tool_name);
    body["params"] = params;
    body["approved"] = approved;
    body["allow_always"] = allow_always;
    body["message"] = text_or_null(message);
    call(auth_post("/chat/tool-result").json(body), "tool result submit");
}

void VeskClient::submit_tool_result_with_output(std::string_view call_id, std::string_view chat_id,
                                                std::string_view tool_name, std::optional<std::string_view> message,
                                                const tools::ToolOutput& output) const {
    // The server reads the output as text: the tool's JSON written compactly,
    // so a string output keeps its quotes. A failed run sends no output.
    Json output_text = output.success ? Json(output.output.dump(-1, ' ', false, Json::error_handler_t::replace))
                                      : Json(nullptr);
    // Depends on the error alone and not on success, so an error text is sent whenever the output
    // has one.
    Json error = output.error ? Json(*output.error) : Json(nullptr);
    Json body = tool_call_body(call_id, chat_id, tool_name);
    // These three are fixed, since the call reports a finished run instead of asking for one: no
    // params, approved, and no standing permission.
    body["params"] = Json::object();
    body["approved"] = true;
    body["allow_always"] = false;
    body["message"] = text_or_null(message);
    // All three keys are present in every case. A failed run with the error "no such file" gives
    // success false, output null and that text as the error.
    body["client_result"] = Json{{"success", output.success}, {"output", output_text}, {"error", error}};
    call(auth_post("/chat/tool-result").json(body), "tool result submit");
}

// Posts to the same endpoint as the results, but with the "keepalive" member and without
// "approved", "message" or "client_result", so the body holds neither a decision nor an output.
void VeskClient::submit_tool_keepalive(std::string_view call_id, std::string_view chat_id,
                                       std::string_view tool_name) const {
    Json body = tool_call_body(call_id, chat_id, tool_name);
    body["keepalive"] = true;
    call(auth_post("/chat/tool-result").json(body), "tool keepalive");
}

}  // namespace vesk::api
