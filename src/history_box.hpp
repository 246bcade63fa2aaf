// history_box.hpp — one stored chat message as a framed box for the
// line-mode chat history: speaker header, tool calls with their outcome,
// the body as markdown behind a left bar, and a footer.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::render {

struct HistoryToolCall {
    std::string name;
    std::optional<bool> success;  // none: outcome unknown
};

// The box, ending with its bottom border (no final line feed). User messages
// are narrower and pushed to the right edge.
std::string format_history_message_named(std::string_view role, const std::optional<std::string>& name,
                                         std::string_view content, std::string_view meta, size_t width,
                                         const std::vector<HistoryToolCall>& tool_calls);

}  // namespace vesk::render
