// cli/display.hpp — the line-mode prompt, the boxed echo of a sent message,
// the /status panel, and short one-line summaries of tool calls.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/core.hpp"

namespace vesk::cli::display {

struct PromptInfo {
    std::optional<std::string> chat_id;
    std::optional<std::string> chat_title;
    std::string agent_label;  // empty shows as "tovra-vesk"
    std::optional<std::string> host;
    std::string model;
    std::string provider;
    bool connected = false;
    bool debug = false;
    bool show_thinking = false;
};

// Three lines ending in a dimmed "> " where the user types.
std::string build_prompt(const PromptInfo& info);

// The message in a box against the right edge of a `width`-column terminal,
// its footer stamped with `time`.
std::string user_message_text(std::string_view message, size_t width, std::string_view time);
// The same at the terminal's width and the local time now, printed.
void print_user_message(std::string_view message);

struct StatusInfo {
    const config::Config& config;
    std::optional<std::string> chat_id;
    std::optional<std::string> chat_title;
    bool connected = false;
    std::string transport;
    size_t width = 80;
};
std::string render_status_panel(const StatusInfo& info);

// The first `n` characters of a text (all of it when shorter).
std::string_view truncate_str(std::string_view s, size_t n);

// A one-line summary of a tool call's arguments, never coloured; may be empty.
std::string tool_call_summary(std::string_view name, const nlohmann::json& args);

}  // namespace vesk::cli::display
