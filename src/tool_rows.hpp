// tool_rows.hpp — the small shapes every line-mode command prints: tool call
// and result rows, result previews, the confirmation header, empty-list and
// progress messages, key/value rows, sections, rules, the info box and the
// wizard's step counter. Each `*_text` routine returns what its namesake
// prints, so callers with their own output (the stream buffer) and tests can
// use the text. Every text argument is stripped of control characters before
// it is styled, so a server's name or message cannot talk to the terminal;
// the exceptions are the values of key/value rows and the info box's lines,
// which take text the caller has already styled (from cleaned pieces).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::render {

std::string tool_call_start_text(std::string_view name, std::string_view summary);
void tool_call_start(std::string_view name, std::string_view summary);

std::string tool_call_result_text(std::string_view name, bool success, std::string_view error);
void tool_call_result(std::string_view name, bool success, std::string_view error);

// `status` is one of "OK", "allowed always", "allowed", "FAILED", "denied";
// any other word gets a neutral mark.
std::string tool_status_text(std::string_view name, std::string_view detail, std::string_view status);
void tool_status(std::string_view name, std::string_view detail, std::string_view status);

// The fields of a tool-result event that the preview reads.
struct ToolResultPayload {
    bool success = false;
    std::optional<std::string> error;
    nlohmann::json result;
};
// Empty when there is nothing to show.
std::string tool_result_preview_text(std::string_view name, const ToolResultPayload& payload);
void tool_result_preview(std::string_view name, const ToolResultPayload& payload);

// Pretty JSON, dimmed; cut to `max_len` characters with "…" when longer.
std::string json_preview(const nlohmann::json& value, size_t max_len);

std::string confirm_header_text(std::string_view name, std::string_view detail);
void confirm_header(std::string_view name, std::string_view detail);

std::string agent_summary_text(std::string_view agent, uint64_t tools, uint64_t collections);
void agent_summary(std::string_view agent, uint64_t tools, uint64_t collections);

std::string active_marker();

void empty_state(std::string_view message);
void empty_state_with_hint(std::string_view message, std::string_view hint);

// A progress message shown before a slow call, erased after it (on a
// terminal; elsewhere it stays in the output).
void loading(std::string_view message);
void loading_clear();
// "\r\e[K" on a terminal, else empty.
std::string_view line_clear_prefix();

std::string kv_text(std::string_view key, std::string_view value);
void kv(std::string_view key, std::string_view value);
std::string kv_desc_text(std::string_view key, std::string_view value, std::string_view description);
void kv_desc(std::string_view key, std::string_view value, std::string_view description);

std::string section_text(std::string_view title);
void section(std::string_view title);

std::string separator_text(size_t width);
void separator(size_t width);
std::string separator_labeled_text(std::string_view label, size_t width);
void separator_labeled(std::string_view label, size_t width);

std::string info_box_text(const std::vector<std::string>& lines, size_t width);
void info_box(const std::vector<std::string>& lines, size_t width);

// The step counter of a line-mode wizard.
struct Progress {
    uint64_t total = 0;
    uint64_t current = 0;
    // Counts the step and returns its heading.
    std::string step_text(std::string_view label);
    void step(std::string_view label);
};

// Writes to standard output (errors ignored); `flush` flushes it too.
void print(std::string_view text, bool flush = false);

}  // namespace vesk::render
