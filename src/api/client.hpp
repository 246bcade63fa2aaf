// api/client.hpp — VeskClient, the bearer-authenticated client of the Vesk
// server (and of the platform control plane it serves under /auth/).
//
// Endpoint methods are declared here and defined in one file per family
// (api/chats.cpp, api/goals.cpp, ...). Each follows the same few lines:
//
//     Goal VeskClient::approve_goal(std::string_view id) const {
//         auto resp = send(auth_post(fmt::format("/goals/{}/approve", encode(id))), "approve goal");
//         return json_response<GoalResponse>(resp).goal;
//     }
//
// `send` turns "no answer" into `VeskError::Agent("approve goal failed: …")`;
// `json_response` and `require_success` turn the answer into a value or a
// `VeskError` and write one "http" log line (path and status, never a token,
// header or body).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agents.hpp"
#include "api/catalog_types.hpp"
#include "api/chat_types.hpp"
#include "api/config_types.hpp"
#include "attachment.hpp"
#include "config/permissions.hpp"
#include "error.hpp"
#include "platform/http.hpp"
#include "platform/sync.hpp"
#include "record.hpp"
#include "tools/registry.hpp"

namespace vesk::api {

struct SseEvent;
struct LoginResponse;

// Path-segment and query-value encoder: '%', ' ', '/', '?', '#', '&', '='
// and control characters become %XX, and a segment that is exactly "." or
// ".." becomes %2E / %2E%2E so that no id can climb out of its resource.
std::string encode(std::string_view segment);

// The text of a failed answer: "{status}: {error}" when the body is a JSON
// object whose "error" is a text, else "{status}: {body}".
std::string status_message(int status, std::string_view body);

class VeskClient {
public:
    static constexpr std::chrono::seconds DEFAULT_TIMEOUT{120};
    static constexpr std::chrono::seconds SLOW_TIMEOUT{600};
    static constexpr std::chrono::seconds STREAM_TIMEOUT{86'400};

    // Trailing slashes of the base URL are removed; the token starts empty.
    explicit VeskClient(std::string_view base_url);

    const std::string& base_url() const { return base_url_; }
    // base_url followed by `path`, which begins with '/'.
    std::string url(std::string_view path) const;
    // Replaces the token for this client and every copy of it.
    void set_token(std::string token) const;

    // Request builders. The token is read when the builder is made; POST, PUT
    // and PATCH always carry Content-Type application/json.
    platform::http::RequestBuilder auth_get(std::string_view path) const;
    platform::http::RequestBuilder auth_post(std::string_view path) const;
    platform::http::RequestBuilder auth_put(std::string_view path) const;
    platform::http::RequestBuilder auth_patch(std::string_view path) const;
    platform::http::RequestBuilder auth_delete(std::string_view path) const;

    // Sends the request; when no answer arrives, VeskError::Agent with
    // "{what} failed: {description}". Nothing is logged for that case.
    static platform::http::Response send(const platform::http::RequestBuilder& request, std::string_view what);
    // As `send`, but returns once the head is in; the body streams.
    static platform::http::Response send_streaming(const platform::http::RequestBuilder& request,
                                                   std::string_view what);

    // 2xx → the body read as a T (`Json` for a raw value); 401 → Unauthorized;
    // 404 → NotFound; otherwise Agent("{status}: {error or body}").
    template <class T>
    static T json_response(platform::http::Response& resp) {
        std::string body = success_body(resp);
        try {
            return rec::read<T>(parse_json(body));
        } catch (const JsonError&) {
            throw VeskError::agent("JSON parse error: error decoding response body");
        }
    }
    // 401 → Unauthorized; 2xx → success; otherwise (404 included)
    // Agent("{context}: {status}: {body}").
    static void require_success(platform::http::Response& resp, std::string_view context);

    // The common endpoint shapes: send, then read the answer as a T or just
    // test its status. `context` defaults to `what`.
    template <class T>
    static T call_json(const platform::http::RequestBuilder& request, std::string_view what) {
        auto resp = send(request, what);
        return json_response<T>(resp);
    }
    static void call(const platform::http::RequestBuilder& request, std::string_view what,
                     std::optional<std::string_view> context = std::nullopt);

    // POST /chat/stream: the events of one chat turn, in order, on a channel
    // of 64 that closes after the final event (or the reader's own error).
    platform::Receiver<SseEvent> chat_stream_with_attachments(std::string_view message,
                                                              std::optional<std::string_view> chat_id,
                                                              const std::vector<Attachment>& attachments) const;

    // Chats, agents, memory, configuration, permissions, tools, providers, models, collections
    ChatListResponse list_chats() const;
    ChatInfo get_chat_by_id(std::string_view chat_id) const;
    // {"from": source} when a source chat is given, else {}.
    Json create_chat(std::optional<std::string_view> from = std::nullopt) const;
    Json branch_chat(std::string_view parent_chat_id, uint64_t branch_point_idx) const;
    Json merge_chats(const std::vector<std::string>& source_chat_ids, std::string_view target_chat_id,
                     std::string_view strategy) const;
    void delete_chat(std::string_view chat_id) const;
    void set_chat_title(std::string_view chat_id, std::string_view title) const;
    // Waits up to SLOW_TIMEOUT; {"keep_recent": n} only when a count is given.
    CompactChatResponse compact_chat(std::string_view chat_id, std::optional<uint64_t> keep_recent = std::nullopt) const;
    // The answer's "messages" array; any other shape is an empty list.
    std::vector<Json> get_chat_messages(std::string_view chat_id) const;
    void delete_chat_message(std::string_view chat_id, std::string_view message_id) const;
    // The blocking turn (POST /chat), waiting up to SLOW_TIMEOUT.
    ChatResponse chat_with_attachments(std::string_view message, std::optional<std::string_view> chat_id,
                                       const std::vector<Attachment>& attachments) const;
    // The user's decision on a tool call.
    void submit_tool_result(std::string_view call_id, std::string_view chat_id, std::string_view tool_name,
                            const Json& params, bool approved, bool allow_always,
                            std::optional<std::string_view> message) const;
    // The result of a client tool that ran here after approval.
    void submit_tool_result_with_output(std::string_view call_id, std::string_view chat_id, std::string_view tool_name,
                                        std::optional<std::string_view> message,
                                        const tools::ToolOutput& output) const;
    // Keeps a tool call alive while the user is still deciding.
    void submit_tool_keepalive(std::string_view call_id, std::string_view chat_id, std::string_view tool_name) const;

    std::vector<AgentProfile> list_agents() const;
    AgentProfile get_agent(std::string_view agent_id) const;
    AgentProfile create_agent(const AgentProfile& profile) const;
    // The id comes from the profile; none fails before sending.
    AgentProfile update_agent(const AgentProfile& profile) const;
    // Any non-2xx status, 401 and 404 included, is Agent("delete agent failed: {status}").
    void delete_agent(std::string_view agent_id) const;
    Json activate_agent(std::string_view agent_id) const;

    std::map<std::string, Json> list_memory() const;
    Json get_memory(std::string_view key) const;
    void set_memory(std::string_view key, const Json& value) const;
    void delete_memory(std::string_view key) const;

    ConfigResponse get_config() const;
    // The value always travels as a JSON string.
    Json patch_config(std::string_view key, std::string_view value) const;
    void sync_config() const;
    Json get_tovra_config() const;
    // Sends {"{provider}_api_key": api_key}.
    Json update_tovra_config(std::string_view provider, std::string_view api_key) const;
    Json set_collection_permission(std::string_view collection, const config::CollectionPermissions& levels) const;
    Json reset_permissions() const;
    Json remove_tool_permission(std::string_view tool) const;

    std::vector<Json> list_tools() const;
    // The elements of the answer when it is an array, else an empty list.
    std::vector<Json> list_server_tools() const;
    // The answer's "result" member when it is an object that has one, else the whole answer.
    Json execute_tool(std::string_view tool, const Json& params) const;
    Json execute_tovra_tool(std::string_view tool, const Json& params) const;
    Json list_functions() const;
    std::vector<ProviderInfo> list_providers() const;
    ModelsResponse list_models(std::string_view provider) const;
    CollectionsResponse list_collections() const;
    CollectionsResponse add_collection(std::string_view name) const;
    CollectionsResponse remove_collection(std::string_view name) const;
    Json get_collection_schema(std::string_view name) const;
    std::vector<Json> get_collection_records(std::string_view name, uint64_t limit, uint64_t skip) const;

    // POST /auth/login: exchanges the identity token for a session token,
    // which (when the answer carries one) every copy of the client uses from
    // then on.
    LoginResponse login(std::string_view identity_token) const;

private:
    // Status test and log line of `json_response`; returns the body of a 2xx.
    static std::string success_body(platform::http::Response& resp);
    platform::http::RequestBuilder authed(platform::http::Method method, std::string_view path) const;

    // One lock and value shared by every copy of the client.
    struct TokenCell {
        std::shared_mutex lock;
        std::optional<std::string> value;
    };

    std::string base_url_;
    platform::http::Client http_;
    std::shared_ptr<TokenCell> token_;
};

}  // namespace vesk::api
