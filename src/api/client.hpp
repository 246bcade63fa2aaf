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
#include "goal_templates.hpp"
#include "planner.hpp"
#include "platform/http.hpp"
#include "platform/sync.hpp"
#include "record.hpp"
#include "tools/registry.hpp"

namespace vesk::api {

struct SseEvent;
struct GoalCreateEvent;
struct GoalStepEvent;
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
    // `send_streaming` for the event streams: 401 → Unauthorized, another
    // non-2xx → Agent("{status}: {body}"); a 2xx is returned with its body unread.
    static platform::http::Response open_stream(const platform::http::RequestBuilder& request,
                                                std::string_view what);
    static platform::http::Response send_streaming(const platform::http::RequestBuilder& request,
                                                   std::string_view what);

    // 2xx → the body read as a T (`Json` for a raw value); 401 → Unauthorized;
    // 404 → NotFound; otherwise Agent("{status}: {error or body}").
    template <class T>
    static T json_response(platform::http::Response& resp) {
        std::string body = success_body(resp);
        // A 2xx without a body (a 204 delete) is a success with no value.
        if constexpr (std::is_same_v<T, Json>)
            if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Json();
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

    // A profile that cannot be read is left out and named in `unreadable`.
    AgentListResponse list_agents() const;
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
    // The same call, answering the whole body: a caller that must see the
    // envelope's "success" flag before the result is unwrapped.
    Json execute_tool_answer(std::string_view tool, const Json& params) const;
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

    // Goals, goal streams, tasks, templates, webhooks, platform control plane
    platform::Receiver<GoalCreateEvent> create_goal_stream(std::string_view title, std::string_view description,
                                                           const std::optional<std::vector<std::string>>& steps) const;
    platform::Receiver<GoalStepEvent> execute_plan_stream(std::string_view goal_id) const;
    std::vector<Json> list_goals() const;
    Json create_goal(std::string_view title, std::string_view description) const;
    Json create_goal_with_steps(std::string_view title, std::string_view description,
                                const std::optional<std::vector<std::string>>& steps) const;
    Json create_goal_with_tasks(std::string_view title, std::string_view description,
                                const std::vector<PlanTask>& tasks) const;
    Json get_goal(std::string_view id) const;
    Json update_goal(std::string_view id, std::optional<std::string_view> title,
                     std::optional<std::string_view> description) const;
    void delete_goal(std::string_view id) const;
    Json approve_goal(std::string_view id) const;
    Json reject_goal(std::string_view id, std::string_view reason) const;
    Json update_goal_plan(std::string_view id, const std::vector<PlanTask>& tasks) const;

    std::vector<Json> list_tasks() const;
    Json create_task(const Json& task) const;
    Json pause_task(std::string_view id) const;
    Json resume_task(std::string_view id) const;
    void delete_task(std::string_view id) const;
    std::vector<GoalTemplate> list_goal_templates() const;
    GoalTemplate create_goal_template(const GoalTemplate& tmpl) const;
    void delete_goal_template(std::string_view id) const;
    Json list_webhook_configs() const;
    Json add_webhook_config(const Json& config) const;
    void remove_webhook_config(std::string_view id) const;

    Json list_deployments() const;
    Json connect_deployment(std::string_view id) const;
    Json create_korvane_task(const Json& task) const;
    Json list_deployment_tasks(std::string_view id) const;
    Json get_deployment_usage(std::string_view id) const;
    Json get_deployment_metrics(std::string_view id) const;
    Json get_deployment_inactivity(std::string_view id) const;
    Json list_module_versions(std::string_view module) const;
    Json get_deployment_module_version(std::string_view id, std::string_view module) const;
    Json upgrade_deployment_module(std::string_view id, std::string_view module, std::string_view version) const;
    Json list_deployment_nodes(std::string_view id) const;
    Json scale_deployment(std::string_view id, int64_t node_count) const;
    Json update_deployment_autoscaling(std::string_view id, int64_t min_nodes, int64_t max_nodes) const;
    Json apply_node_configuration(std::string_view id, std::string_view node_ip,
                                  std::string_view configuration_id) const;
    Json list_node_configurations() const;
    Json get_node_configuration(std::string_view id) const;
    Json create_node_configuration(const Json& configuration) const;
    Json delete_node_configuration(std::string_view id) const;
    Json list_deployment_backups(std::string_view id) const;
    Json create_deployment_backup(std::string_view id, std::string_view backup_type,
                                  std::string_view description) const;
    Json restore_deployment_backup(std::string_view id, std::string_view backup_id) const;
    Json delete_backup(std::string_view backup_id) const;
    Json list_managed_disks(std::string_view id) const;
    Json delete_managed_disk(std::string_view disk_id) const;
    Json list_deployment_keys(std::string_view id) const;
    Json create_deployment_key(std::string_view id, std::string_view label, std::string_view description,
                               bool is_admin) const;
    Json revoke_deployment_key(std::string_view id, std::string_view key_id) const;
    Json list_zones() const;
    Json list_machines() const;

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
