// cli_agent.hpp — CliAgent, the one session object of a run: the client, the
// session configuration and every piece of session state, each behind its own
// read–write lock. No operation holds two of these locks at once or holds one
// across network, file or terminal I/O; readers hand out copies.
//
// A chat turn (chat_stream) posts the message and returns a receiver of
// StreamEvents at once; behind it the client's reader task cuts the body into
// SseEvents and a translator task turns them into StreamEvents, keeps the
// current chat id up to date and watches the turn's cancel signal.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agents.hpp"
#include "api/client.hpp"
#include "attachment.hpp"
#include "config/core.hpp"
#include "device_flow.hpp"
#include "goal_templates.hpp"
#include "planner.hpp"
#include "platform/sync.hpp"
#include "stream_types.hpp"
#include "tools/registry.hpp"

namespace vesk {

// One value behind its own read–write lock. `get` copies out; `read` and
// `write` run a short function under the lock (never one that does I/O or
// takes another session lock).
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }
    template <class F>
    auto read(F&& fn) const {
        std::shared_lock lock(mutex_);
        return fn(static_cast<const T&>(value_));
    }
    template <class F>
    auto write(F&& fn) {
        std::unique_lock lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

// Runs a client tool with the session's tool settings (their copies share the
// one file lock) and the agent name of TOVRA_AGENT_ID, else "default".
tools::ToolOutput execute_local_tool(std::string_view name, const Json& args,
                                     const config::SystemToolsConfig& settings);

// The translator task of a chat turn: turns the reader's events into
// StreamEvents on `out`, keeping `chat` up to date, until the reader ends, the
// receiver goes, or `cancel` turns true (then the last event is Error
// "cancelled", also when the sender left right after sending). A sender that
// leaves without sending (a newer turn replaced this one) cancels nothing.
void run_stream_translator(platform::Receiver<api::SseEvent> events, platform::WatchReceiver<bool> cancel,
                           platform::Sender<StreamEvent> out,
                           std::shared_ptr<Guarded<std::optional<std::string>>> chat);

// One chat as the session reads it back from the server; built here, never
// sent or stored.
struct ChatInfoResponse {
    std::string chat_id;
    std::string llm_provider;  // empty when the server named none
    std::string llm_model;
    std::vector<std::string> collections;  // the chat record carries none
    std::optional<std::string> title;
    uint64_t message_count = 0;

    bool operator==(const ChatInfoResponse&) const = default;
};

// The chat-capable models of a provider's list, in order and case as given:
// the known chat families, minus audio, image, search and similar variants.
std::vector<std::string> filter_compatible_models(std::vector<std::string> models);

class CliAgent {
public:
    CliAgent(api::VeskClient client, config::Config config);
    CliAgent(const CliAgent&) = delete;
    CliAgent& operator=(const CliAgent&) = delete;

    const api::VeskClient& client() const { return client_; }

    std::optional<std::string> chat_id() const { return current_chat_id_->get(); }
    void set_chat(std::string id) { current_chat_id_->set(std::move(id)); }
    // No current chat: the next turn starts one.
    void clear_chat() { current_chat_id_->set(std::nullopt); }
    std::optional<std::string> chat_title() const { return current_title_.get(); }
    std::optional<std::string> last_message() const { return last_user_message_.get(); }
    void set_last_message(std::optional<std::string> message) { last_user_message_.set(std::move(message)); }
    config::Config config() const { return session_config_.get(); }
    void set_config(config::Config config) { session_config_.set(std::move(config)); }
    // Changes the session's configuration in place, under its lock.
    void update_config(const std::function<void(config::Config&)>& change) { session_config_.write(change); }
    bool is_debug() const { return debug_mode_.get(); }
    bool toggle_debug_mode() { return debug_mode_.write([](bool& v) { return v = !v; }); }
    bool show_thinking() const { return thinking_visible_.get(); }
    bool toggle_show_thinking() { return thinking_visible_.write([](bool& v) { return v = !v; }); }
    std::string active_transport() const { return transport_label_.get(); }
    // The session's allow-always set, which both views share: a later call
    // of a tool in it runs without asking. It holds only while the agent and
    // the permissions it was given under stay: switching agents and every
    // change of the permission set empty it, so the next call asks.
    std::unordered_set<std::string> always_allowed_tools() const { return always_allowed_tools_.get(); }
    void allow_always(std::string_view tool) {
        always_allowed_tools_.write([&](std::unordered_set<std::string>& s) { s.emplace(tool); });
    }
    bool is_always_allowed(std::string_view tool) const {
        return always_allowed_tools_.read([&](const auto& s) { return s.contains(std::string(tool)); });
    }
    void clear_always_allowed_tools() { always_allowed_tools_.set({}); }

    // --- The streamed chat turn ---------------------------------------------

    // Posts the message with the current chat id and every queued attachment
    // (the queue is empty afterwards unless the request failed) and returns
    // the turn's events. Throws VeskError: Unauthorized on 401, Agent otherwise; no task
    // is started then and the previous turn's cancel signal stays in place.
    platform::Receiver<StreamEvent> chat_stream(std::string_view message);

    // Ends the latest turn's events with Error "cancelled" and aborts its
    // transfer. Does nothing when no turn is running or it was cancelled.
    void cancel_stream();

    // --- Usage and timing -----------------------------------------------------

    // Adds a turn's counts (absent counts as 0); totals saturate.
    void accumulate_usage(const TokenUsage& usage);
    TokenUsage session_usage() const { return usage_totals_.get(); }
    void record_execution_time(uint64_t ms);
    // A finished turn, as its done event reports it: counted, its usage added
    // and its time recorded when the server sent them. A time measured here
    // would count the user's wait at a question, so none stands in.
    void record_turn(const std::optional<TokenUsage>& usage, std::optional<uint64_t> execution_ms);
    // `count` and `average_ms` cover the turns the server timed; `turns` all
    // of them.
    struct ExecutionStats {
        uint64_t total_ms = 0;
        uint32_t count = 0;
        uint64_t average_ms = 0;
        uint32_t turns = 0;
        bool operator==(const ExecutionStats&) const = default;
    };
    ExecutionStats session_execution_stats() const;
    std::optional<uint64_t> last_execution_ms() const { return last_execution_ms_.get(); }

    // --- Attachments ----------------------------------------------------------

    // Reads the file, queues it for the next message. VeskError::Agent
    // "failed to read '{path}': {reason}" leaves the queue unchanged.
    AttachmentStatus attach_file(const std::filesystem::path& path);
    std::vector<Attachment> take_pending_attachments();
    // Puts back what a turn took but never sent, ahead of anything queued
    // since.
    void return_pending_attachments(std::vector<Attachment> taken);
    std::vector<Attachment> pending_attachments() const { return pending_attachments_.get(); }
    void clear_pending_attachments() { pending_attachments_.set({}); }

    // --- Answers to a confirm-tool event --------------------------------------

    // An approved client tool: runs it here and posts its outcome (a failure
    // of the tool travels inside the post). Throws only for the post.
    // `before_post` runs once the tool is done, just before the post (the
    // caller's keep-alives end there, so none follows the outcome).
    void execute_client_tool_locally(std::string_view tool, const Json& args, std::string_view call_id,
                                     std::string_view chat_id, std::optional<std::string_view> note,
                                     const std::function<void()>& before_post = {}) const;
    // A denied call, or an approved server tool: posts the decision alone. An
    // allow-always choice is remembered first, even when the post then fails.
    void execute_confirmed_tool(std::string_view call_id, std::string_view chat_id, std::string_view tool,
                                Json args, bool approved, bool allow_always, std::optional<std::string_view> note);

    // --- Session: sign-in, catalogues, configuration, providers, agents ---

    // After a turn failed with Unauthorized: signs in again on standard error
    // and installs the new session token on the shared client. True only when
    // a new token is in place; any other error, or a failed sign-in, is false.
    bool handle_unauthorized(const VeskError& error, std::stop_token stop = {},
                             const device_flow::PollOptions& poll = {});
    // Points the session at another database, then resynchronises; the new
    // URL and key stay even when the resynchronisation fails.
    void reconnect(std::string_view tovra_url, std::string_view api_key);
    // The tools the agent may call; empty (and a warning logged) on any failure.
    std::vector<tools::ToolDescription> list_tools() const;
    std::vector<Json> list_server_tools() const;
    Json call_server_tool(std::string_view tool, const Json& args) const;

    // Reads the server's view of the session settings into the configuration
    // (all at once; nothing changes when it fails).
    void refresh_config();
    // Asks the server to resynchronise first, then refreshes.
    void sync_llm_config();
    // "/config set": max-snippets, min-score and search-fields change only the
    // session; every other key goes to the server (confirm as perm). Returns
    // the reply line; an API key is never echoed whole.
    std::string set_config_value(std::string_view key, std::string_view value);
    // Each starts a new chat on the next turn.
    void set_provider(std::string provider);
    void set_model(std::string model);
    // Local first, then both told to the server; a refusal is only logged.
    void apply_provider_model(std::string_view provider, std::string_view model);
    using ProviderList = std::vector<std::pair<std::string, std::optional<std::string>>>;  // name, default model
    // Never fails: empty list and map (and a warning logged) when the server
    // cannot be asked.
    std::pair<ProviderList, std::map<std::string, ProviderKeyStatus>> providers_with_status() const;
    ProviderList detect_available_providers() const;
    // The provider's chat-capable models; VeskError::Config describing the
    // key check when the server says the provider's key does not work.
    std::vector<std::string> list_models(std::string_view provider) const;
    // The server's public database configuration; none (logged) on failure.
    std::optional<Json> fetch_tovra_config_public() const;
    // Local only: the chat's non-empty settings, or the profile's set ones.
    void apply_chat_config(const ChatInfoResponse& info);
    void apply_agent_profile(const AgentProfile& profile);

    // Agent profiles. Only activation and an edit change the session.
    AgentProfile save_agent(AgentProfile profile) const;
    // Saves an edit of a stored agent. Its permissions may have changed, so
    // the session's allow-always approvals end.
    AgentProfile edit_agent(AgentProfile profile);
    // The readable profiles; one that cannot be read is logged and left out
    // (`client().list_agents()` names them, for a list that shows them).
    std::vector<AgentProfile> list_agents() const;
    AgentProfile create_agent(AgentProfile profile) const;
    // Deletes the agent's chats (a refused one is logged and skipped), then
    // the agent; the number of chats deleted.
    uint64_t delete_agent_cascade(std::string_view agent_id) const;
    // Activates a stored profile, refreshes the configuration and makes the
    // chat the server names current; returns that chat id.
    std::string activate_agent_profile(const AgentProfile& profile);

    // --- Session: goals, templates, chats, collections ---
    // Goals and templates keep no session state: each asks the server anew.
    // The chat operations change the current chat id and title only after
    // the server agreed. The collection list and the per-tool levels change
    // only after the server accepted; a per-collection level changes first
    // and is put back when the push to the server fails.

    // Plans a new goal on the server and returns it once the planning stream
    // is done. Token texts go to `progress` when given (waiting for room; a
    // gone receiver just drops them); `progress` is dropped on return, so its
    // reader sees the channel close. A triggered `stop` abandons the plan
    // with Agent("cancelled").
    Goal plan(std::string_view title, std::string_view description,
              std::optional<platform::Sender<std::string>> progress = std::nullopt,
              std::stop_token stop = {}) const;
    // `steps` absent: no "steps" member; present and empty: "steps": [].
    Goal create_goal_with_steps(std::string_view title, std::string_view description,
                                const std::optional<std::vector<std::string>>& steps = std::nullopt) const;
    // The user's goals in the server's order.
    std::vector<Goal> list_goals() const;
    Goal get_goal(std::string_view id) const;
    Goal update_goal(std::string_view id, std::optional<std::string_view> title,
                     std::optional<std::string_view> description) const;
    Goal update_goal_plan(std::string_view id, const std::vector<PlanTask>& tasks) const;
    void delete_goal(std::string_view id) const;
    // Runs the goal's plan on the server: every event but the final ones goes
    // to `on_event`, in arrival order, on the calling thread. Returns the goal
    // of the "done" event; an "error" event, an unreadable final goal or a
    // stream that ends without a final event throw VeskError::Agent. The
    // thread's interrupt (platform/interrupt) stops following the run, which
    // goes on on the server.
    Goal execute_plan(std::string_view id, const std::function<void(const api::GoalStepEvent&)>& on_event) const;
    // A goal with a ready plan (a template's), stored as it is: no planning.
    Goal create_goal_with_plan(const Goal& goal) const;
    // The server's templates only, in its order.
    std::vector<GoalTemplate> list_goal_templates() const;
    // The template as the server stored it.
    GoalTemplate save_goal_template(const GoalTemplate& tmpl) const;
    void delete_goal_template(std::string_view id) const;

    // A new chat made current; the title stays until the caller clears it.
    std::string create_chat();
    ChatInfoResponse get_chat_info(std::string_view chat_id) const;
    // The last `count` messages of the chat, in the server's order.
    std::vector<Json> get_history(std::string_view chat_id, uint64_t count) const;
    // The server's reply, unchanged; no session state changes.
    Json merge_chats(const std::vector<std::string>& source_chat_ids, std::string_view target_chat_id,
                     std::string_view strategy) const;
    // Branches the current chat; the branch becomes current, untitled.
    std::string branch_chat(uint64_t branch_point_idx);
    // {"chat_id", "llm_model", "llm_provider", "messages", "title"}; the three
    // chat-list values are null when the chat is not listed.
    Json export_chat(std::string_view chat_id) const;
    // Local only.
    void set_chat_title(std::optional<std::string> title) { current_title_.set(std::move(title)); }
    // Renames the current chat on the server, then here.
    void set_title(std::string_view title);

    // The session's collection list follows the server's answer.
    void add_collection(std::string_view name);
    void remove_collection(std::string_view name);
    // The server's "available" list.
    std::vector<std::string> list_collections() const;
    // Every change of the permission set below ends the allow-always
    // approvals (the grant, which only opens a collection the user was asked
    // about, keeps them).
    // Per-collection levels: changed here, pushed, put back when the push fails.
    // `op` is exactly "read", "write" or "delete", else Agent("unknown operation: {op}").
    void grant_collection(std::string_view name);  // read allow, write allow, delete confirm
    void set_collection_permission(std::string_view name, std::string_view op, config::PermissionLevel level);
    void clear_collection_permission_op(std::string_view name, std::string_view op);
    void remove_collection_permission(std::string_view name);
    // Sends the collection's entry as it stands (three nulls when it has none).
    void push_collection_permission(std::string_view name) const;
    // After the server agreed: the tool's built-in level, or no entry at all.
    void remove_tool_permission(std::string_view tool);
    // Local only: the session's copy of a tool's level, or of the default
    // level, once the server took it.
    void set_session_tool_permission(std::string_view tool, config::PermissionLevel level);
    void set_session_default_permission(config::PermissionLevel level);
    // After the server agreed: the whole built-in permission set.
    void reset_permissions();

private:
    void mutate_and_push_collection(std::string_view name,
                                    const std::function<void(std::optional<config::CollectionPermissions>&)>& change);

    api::VeskClient client_;
    std::shared_ptr<Guarded<std::optional<std::string>>> current_chat_id_;
    Guarded<std::optional<std::string>> current_title_;
    Guarded<std::optional<std::string>> last_user_message_;
    Guarded<config::Config> session_config_;
    Guarded<bool> debug_mode_;
    Guarded<bool> thinking_visible_;
    Guarded<std::unordered_set<std::string>> always_allowed_tools_;
    Guarded<std::optional<platform::WatchSender<bool>>> stream_cancel_;
    Guarded<TokenUsage> usage_totals_;
    Guarded<std::optional<uint64_t>> last_execution_ms_;
    Guarded<uint64_t> execution_total_ms_;
    Guarded<uint32_t> execution_count_;
    Guarded<uint32_t> turn_count_;
    Guarded<std::string> transport_label_;
    Guarded<std::vector<Attachment>> pending_attachments_;
};

// True for the names of the eleven client tools (exact match).
bool is_client_tool(std::string_view name);

}  // namespace vesk
