// cli/deployments_ui.hpp — the questions and message shapes that the line-mode
// deployment commands share (internal to cli/deployments*.cpp). A question
// that cannot be asked (no terminal, Ctrl-C) counts as no answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/colored.hpp"
#include "record.hpp"

namespace vesk::cli::deployments::ui {

// A single choice in the coloured theme; Esc or q: none.
std::optional<size_t> choose(std::string title, std::vector<std::string> items, size_t initial = 0);
// A yes/no question whose default answer is no; none when it cannot be asked.
std::optional<bool> confirm(std::string title);
// Asks for `name` to be typed: true when the answer, trimmed, is exactly the
// name (an empty answer never is); false after saying it did not match; none
// when the question could not be asked.
std::optional<bool> confirm_by_name(std::string_view name);
// `confirm`, true only for yes; anything else prints "Cancelled.".
bool agreed(std::string title);
// Free text as typed; `allow_empty` lets Enter on an empty line through.
std::optional<std::string> ask_text(std::string title, bool allow_empty,
                                    std::optional<std::string> default_value = std::nullopt);
// A whole number; asks again until the answer is one. Enter takes the default.
std::optional<int64_t> ask_number(std::string title, int64_t default_value);

// Writes to standard output at once (the line editor shares it).
void out(std::string_view text);
// "Cancelled." in dim.
void cancelled();
// Left-aligned in `width` characters; longer texts are not cut.
std::string pad(std::string_view text, size_t width);
// Server text made safe for the terminal, on one line: each is a cell, a
// label or a name inside one of our lines.
std::string shown(std::string_view text);
// The width of rules: the terminal's, at most 80.
size_t rule_width();
// A labelled rule, the rows (or, with none, `empty` dim and indented) and a
// closing rule.
void print_listing(std::string_view label, std::string_view rows, std::string_view empty);
// "  task: {id}" with the label dim and the id yellow.
void task_line(std::string_view task_id);

// The answer of a request, or the failure's text.
struct Fetched {
    std::optional<Json> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
    const Json& operator*() const { return *value; }
    const Json* operator->() const { return &*value; }
};
Fetched attempt(const std::function<Json()>& request);
// `attempt` between a progress text and its clearing.
Fetched fetch(std::string_view progress, const std::function<Json()>& request);

}  // namespace vesk::cli::deployments::ui
