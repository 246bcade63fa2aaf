// cli/agent_ops.hpp — agent operations through the server's named tools: the
// compact agent list and detail, updates, limits, pause and resume,
// capabilities, usage and deletion; traces and deployment statistics;
// agent-to-agent calls; evaluations, lessons and strengths; schedules,
// triggers and the audit log; webhooks and receivers; publishing and customer
// tokens; customer sessions and customer memory.
//
// Each command is a `Command` (cli/server_tool_args): its parameter builder
// and its printer are pure functions, so the shell and the full-screen view
// run the same operation and differ only in where the text goes. Deletions
// ask first and live in the cmd_* functions; the view asks its own way and
// then runs the Command. The cmd_* functions that take an `Out` read the
// session's database URL and are the operation for both views.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The domain record's header by path: a plain "agents.hpp" from this folder
// would name the command module.
#include "../agents.hpp"
#include "cli/server_tool_args.hpp"

namespace vesk::cli::agent_ops {

// --- Agents ------------------------------------------------------------------------

extern const Command agent_list;            // arg: "" or "--tag <tag>"
extern const Command agent_show;            // arg: the agent id
extern const Command agent_update;          // arg: <id> [--name N] [--description D] ...
extern const Command agent_rename;          // arg: <id> <new name>
extern const Command agent_set_limits;      // arg: <id> [--max-tokens N] [--max-calls N] [--max-cost $X] [--enabled on|off]
extern const Command agent_pause;           // arg: the agent id
extern const Command agent_resume;
extern const Command agent_set_capabilities;  // arg: <id> [--grounding on|off] [--attachments on|off]
extern const Command agent_usage;           // arg: the agent id

std::string format_agents_list(const Json& result);
// The first element of `items` whose `id` is exactly `id`.
std::optional<Json> find_agent_in_list(const Json& result, std::string_view id);
std::string format_agent_detail_block(const Json& item);
Json build_update_agent_params(std::string_view id, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_set_limits_params(std::string_view id, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_set_capabilities_params(std::string_view id, std::span<const FlagPair> pairs);
std::string format_agent_usage(const Json& result);

// The stored profile with that id; none when there is none or the list
// cannot be read.
std::optional<AgentProfile> profile_with_id(const CliAgent& agent, std::string_view id);
// Deletes the agent (with its chats when `with_chats`); when `profile` names
// the active agent the session and config.toml forget it. The number of
// chats deleted. Throws VeskError.
uint64_t delete_agent_by_id(CliAgent& agent, std::string_view id, const std::optional<AgentProfile>& profile,
                            bool with_chats);
// "/agent delete <id>": asks how, starting on Cancel, then deletes.
void cmd_agent_delete(CliAgent& agent, std::string_view id);

// --- Traces and statistics -----------------------------------------------------------

extern const Command agent_trace;       // arg: <agent-id> [--limit N]
extern const Command agent_trace_tree;  // arg: <chat-id> [--limit N]
extern const Command deployment_stats;  // arg: [--top N]

struct TraceArgs {
    std::string id;
    std::optional<uint64_t> limit;
    bool operator==(const TraceArgs&) const = default;
};
// The id is the text before "--limit" (blanks kept), or the first word.
TraceArgs parse_agent_trace_args(std::string_view text);
std::optional<uint64_t> parse_deployment_stats_args(std::string_view text);
std::string format_agent_trace(const Json& result);
std::string format_trace_tree(const Json& result);
std::string format_deployment_stats(const Json& result);

// --- Agent-to-agent calls -------------------------------------------------------------

extern const Command call_agent;  // arg: <agent-id> <prompt...> [--max-cost $X] [--timeout N] [--new-session]

struct CallAgentArgs {
    std::string agent_id;
    std::string prompt;
    std::optional<double> max_cost;
    std::optional<uint64_t> timeout;
    bool new_session = false;
    bool operator==(const CallAgentArgs&) const = default;
};
// The options are peeled off the end, so the prompt may hold any words.
std::expected<CallAgentArgs, std::string> parse_call_agent_args(std::string_view text);
Json build_call_agent_params(const CallAgentArgs& call);
std::string format_call_agent_result(const Json& result);

// --- Evaluations, lessons and strengths ------------------------------------------------

extern const Command evals_list;        // arg: ignored
extern const Command evals_runs;        // arg: [--eval-id X] [--agent-id Y] [--limit N]
extern const Command eval_create;       // arg: <name> --cases-file <path.json>
extern const Command eval_run;          // arg: <eval-id> <agent-id> [--timeout N] [--lesson-cohort <spec>]
extern const Command eval_delete;       // arg: the id (cmd_eval_delete asks first)
extern const Command lessons_list;      // arg: <agent-id> [--include-dismissed] [--limit N]
extern const Command lesson_dismiss;    // arg: <eval-id> <case-index>
extern const Command strengths_list;    // arg: <agent-id> [--validated-only] [--limit N]

std::expected<Json, std::string> build_create_eval_params_from_file(std::string_view name, std::string_view path);
std::expected<Json, std::string> build_lesson_dismiss_params(std::string_view text);
std::string format_eval_run(const Json& result);
std::string format_lessons(const Json& result, const Json& params);
std::string format_strengths(const Json& result, const Json& params);
std::string format_lesson_dismiss(const Json& result, const Json& params);

// "/eval delete <id>": a plain yes/no question (default no) first.
void cmd_eval_delete(CliAgent& agent, std::string_view id);

// --- Schedules, triggers and the audit log ---------------------------------------------

extern const Command schedules_list;    // arg: ignored
extern const Command schedule_create;   // arg: <name> --cron "..." --function <label> [flags]
extern const Command schedule_update;   // arg: <id> [flags]
extern const Command schedule_pause;    // arg: the id, blanks and all
extern const Command schedule_resume;
extern const Command schedule_delete;   // arg: the id (cmd_schedule_delete asks first)
extern const Command triggers_list;     // arg: ignored
extern const Command trigger_create;    // arg: <name> --collection X --event E --agent A --prompt P [flags]
extern const Command trigger_update;    // arg: <id> [flags]
extern const Command trigger_delete;    // arg: the id (cmd_trigger_delete asks first)
extern const Command audit_log;         // arg: [--target T] [--action A] [--limit N]

// The cron and function flags count at their first occurrence; the others
// are visited in order, a repeat keeping the last value.
std::expected<Json, std::string> build_create_schedule_params(std::string_view name, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_update_schedule_params(std::string_view id, std::span<const FlagPair> pairs);
std::string format_schedules_list(const Json& result);
// Every flag of a create counts at its first occurrence; an update visits
// them in order. The event is insert, update or delete, exactly.
std::expected<Json, std::string> build_create_trigger_params(std::string_view name, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_update_trigger_params(std::string_view id, std::span<const FlagPair> pairs);

// "/schedule delete <id>" and "/trigger delete <id>": a plain yes/no
// question (default no) first.
void cmd_schedule_delete(CliAgent& agent, std::string_view id);
void cmd_trigger_delete(CliAgent& agent, std::string_view id);

// --- Webhooks and receivers -------------------------------------------------------------

extern const Command webhooks_list;            // arg: ignored; secrets masked
extern const Command webhook_register;         // arg: <name> --event X --url Y --secret Z [--agent-id A] [--enabled on|off]
extern const Command webhook_update;           // arg: <id> [flags]
extern const Command webhook_delete;           // arg: the id (cmd_webhook_delete asks first)
extern const Command webhook_test;             // arg: the id
extern const Command webhook_receivers_list;   // arg: ignored
extern const Command webhook_receiver_delete;  // arg: the id (cmd_webhook_receiver_delete asks first)

// URLs must be http(s); every builder refuses anything else before a request.
std::expected<Json, std::string> build_register_webhook_params(std::string_view name, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_update_webhook_params(std::string_view id, std::span<const FlagPair> pairs);
std::expected<Json, std::string> build_register_webhook_receiver_params(std::string_view name,
                                                                        std::span<const FlagPair> pairs);
// A copy with every member named like a secret (secret, token, password, key
// anywhere in the name, any case) shown as "***", at any depth.
Json mask_secret_members(const Json& value);
std::string format_webhook_receivers(const Json& result);
std::string format_webhook_test(const Json& result, std::string_view id);
// A relative address joined to `base` (the session's database URL); as it
// stands when `base` is empty or the address is absolute.
std::string join_server_address(std::string_view base, std::string_view address);
std::string format_receiver_registered(const Json& result, std::string_view base);

// "/webhook receiver register <name> --function-label L --secret S ...".
void cmd_webhook_receiver_register(const CliAgent& agent, std::string_view arg, const Out& out = print_out);
// "/webhook delete <id>" and "/webhook receiver delete <id>": a plain yes/no
// question (default no) first.
void cmd_webhook_delete(CliAgent& agent, std::string_view id);
void cmd_webhook_receiver_delete(CliAgent& agent, std::string_view id);

// --- Publishing and customer tokens -----------------------------------------------------

extern const Command agent_unpublish;  // arg: the agent id

// Origins from --any-origin or --origins a,b; the numeric flags visited in order.
std::expected<Json, std::string> build_publish_params(std::string_view id, std::span<const FlagPair> pairs);
// "{base}/api/agents/{id}/chat" and ".../customer_token", the base without its
// trailing slashes and the id encoded.
std::string build_public_chat_url(std::string_view base, std::string_view id);
std::string build_customer_token_url(std::string_view base, std::string_view id);

struct CustomerTokenArgs {
    std::string agent_id;
    std::optional<std::string> customer_id;
    std::optional<std::string> origin;
    bool operator==(const CustomerTokenArgs&) const = default;
};
// The words after "/agent customer-token "; the refusal to print otherwise.
std::expected<CustomerTokenArgs, std::string> parse_customer_token_args(std::string_view arg);
// What the answer to the token request shows: `status` and its body text.
std::string format_customer_token_answer(int status, std::string_view body);
// The request, sent as the customer's page would: no session token, its
// Origin when given. Never throws: a failure to connect is its own line.
std::string request_customer_token(std::string_view base, const CustomerTokenArgs& args);

// "/agent publish <id> --origins a,b [...]": the addresses follow a success.
void cmd_agent_publish(const CliAgent& agent, std::string_view arg, const Out& out = print_out);
// "/agent public-url <id>": the two addresses; nothing is sent.
void cmd_agent_public_url(const CliAgent& agent, std::string_view id, const Out& out = print_out);
// "/agent customer-token <id> [--customer-id X] [--origin O]".
void cmd_customer_token(const CliAgent& agent, std::string_view arg, const Out& out = print_out);

// --- Customer sessions and customer memory ----------------------------------------------

extern const Command sessions_list;           // arg: <agent-id> [--limit N] [--since-hours N]
extern const Command sessions_messages;       // arg: <agent-id> <customer-id> [--limit N]
extern const Command export_session;          // arg: <agent-id> <customer-id> [--format json|markdown]
extern const Command customer_memory_set;     // arg: <agent-id> <customer-id> <key> <value...>
extern const Command customer_memory_get;     // arg: <agent-id> <customer-id> <key>
extern const Command customer_memory_list;    // arg: <agent-id> <customer-id>
extern const Command customer_memory_search;  // arg: <agent-id> <customer-id> <query...>
extern const Command customer_memory_delete;  // arg: <agent-id> <customer-id> <key> (cmd_customer_memory_delete asks first)

std::expected<Json, std::string> build_list_customer_sessions_params(std::string_view id,
                                                                     std::span<const FlagPair> pairs);
struct SessionsMessagesArgs {
    std::string agent_id, customer_id;
    std::optional<uint64_t> limit;
    bool operator==(const SessionsMessagesArgs&) const = default;
};
SessionsMessagesArgs parse_sessions_messages_args(std::string_view text);

struct CustomerMemoryArgs {
    std::string agent_id, customer_id, key, value;  // key and value empty where the form has none
    bool operator==(const CustomerMemoryArgs&) const = default;
};
// set: split at single white-space characters, the value the rest (inner
// blanks kept); keyed and scope: the first three or two words.
std::optional<CustomerMemoryArgs> parse_customer_memory_set_args(std::string_view text);
std::optional<CustomerMemoryArgs> parse_customer_memory_keyed_args(std::string_view text);
std::optional<CustomerMemoryArgs> parse_customer_memory_scope_args(std::string_view text);
// search: like set, at most three parts, the query in `value`.
std::optional<CustomerMemoryArgs> parse_customer_memory_search_args(std::string_view text);

std::string format_customer_sessions(const Json& result);
std::string format_customer_session_messages(const Json& result);
std::string format_customer_memories(const Json& result);

// "/memory customer delete <agent-id> <customer-id> <key>": a plain yes/no
// question (default no) first.
void cmd_customer_memory_delete(CliAgent& agent, std::string_view arg);

}  // namespace vesk::cli::agent_ops
