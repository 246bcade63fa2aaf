// cli/chat.hpp — one line-mode chat turn: the message goes to the server and
// the answer is drawn as it streams in (spinner first, then the reply box),
// tool activity shows as rows, tool calls that need consent are asked for,
// and a framed footer reports timing, tokens and how full the context is.
// Without a WebSocket URL, or when the stream cannot be opened, one blocking
// request answers instead. Every turn runs under the cancel listener (Esc, q,
// Ctrl-C), reports its own failures and returns when it is over.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/cancel.hpp"
#include "record.hpp"
#include "stream_types.hpp"

namespace vesk {
class CliAgent;
}
namespace vesk::api {
class VeskClient;
}

namespace vesk::cli::chat {

// The turn for one line of plain text (also /edit and /retry): streamed when
// the session configuration has a WebSocket URL, else blocking.
void cmd_chat(CliAgent& agent, std::string_view message);
// The streamed turn; falls back to the blocking one when the stream cannot
// be opened for any reason but an expired session.
void cmd_chat_stream(CliAgent& agent, std::string_view message);
// One POST /chat, the whole answer printed when it arrives; no client tools.
void cmd_chat_blocking(CliAgent& agent, std::string_view message);

// Columns the reply box's top border takes besides its run of "─".
size_t top_border_prefix_width(std::string_view label);
// Columns of a footer text with its leading "◆" not counted, plus 2.
size_t footer_display_width(std::string_view footer);

// --- Collection grant flow --------------------------------------------------

enum class GrantOutcome { SendAgain, Declined, NothingToDo };

// After a turn whose tools were refused collections: asks whether to grant
// them and retry (stopping the turn's listener first, so that the question
// owns the keyboard). An empty list does nothing and leaves the listener.
GrantOutcome grant_flow(CliAgent& agent, const std::vector<std::string>& denied, cancel::CancelGuard& listener);
// Grants each collection, one line per name; true when any grant succeeded.
bool grant_denied_collections(CliAgent& agent, const std::vector<std::string>& names);

// --- Pieces with fixed texts, shown here so they can be checked alone --------

// The previous answer condensed for the spinner: at most 300 characters (cut
// at a space, "..." added), headings, fences and rules dropped, lines joined.
std::string previous_answer_hint(std::string_view content);

// The dim "context: U / L tokens (P%)" line and, from 80 % on, the warning;
// empty without a window.
std::string context_lines(const std::optional<TokenUsage>& usage, std::optional<uint32_t> context_window);

// The four texts of a streamed answer's footer parts: timing, usage, model.
std::string timing_text(std::optional<uint64_t> execution_ms);
std::string usage_text(const std::optional<TokenUsage>& usage);

// What the spinner says for a stage event; none leaves it unchanged.
std::optional<std::string> stage_message(std::string_view stage, const Json& metadata);
std::string retry_delay_text(std::optional<uint64_t> delay_ms);
std::optional<std::string> heartbeat_message(uint64_t idle_ms, uint64_t idle_timeout_ms);
// The blocking turn's spinner text after `seconds` of waiting.
std::string blocking_wait_message(uint64_t seconds);

// A tool call of a blocking answer, read leniently from the server's list.
struct ToolCallInfo {
    std::string tool;
    Json params;
    bool success = true;
    Json result;
    std::optional<std::string> error;
};
ToolCallInfo tool_call_info(const Json& element);

// Reasoning text with the model's tool-call markup taken out; the state
// carries over from one thinking event to the next.
class ThinkingFilter {
public:
    // The visible pieces of `text`, in order.
    std::vector<std::string> push(std::string_view text);

private:
    std::string buffer_;
    bool in_markup_ = false;
};

// Posts "still deciding" for an open confirmation every keep-alive interval
// until dropped or a post fails; dropping it waits for a post in flight, so
// no keep-alive follows the decision or the tool's result. Both views use it.
class KeepAlive {
public:
    KeepAlive(api::VeskClient client, std::string call_id, std::string chat_id, std::string tool);

private:
    std::jthread thread_;
};

// The interval of the keep-alive posted while a confirmation is open (20 s;
// tests shorten it).
std::chrono::milliseconds keepalive_interval();
void set_keepalive_interval(std::chrono::milliseconds interval);

}  // namespace vesk::cli::chat
