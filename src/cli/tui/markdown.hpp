// cli/tui/markdown.hpp — assistant text as styled lines for the full-screen
// view: md4c parses; headings, emphasis, inline code, links, lists, quotes,
// rules and tables get their styles here, fenced code goes through the
// highlighter. Lines are not wrapped (the conversation wraps by cells).
// Control characters other than line feeds never reach a span.
#pragma once
#include <string_view>
#include <vector>

#include "platform/tui/spans.hpp"

namespace vesk::cli::tui::markdown {

std::vector<platform::tui::Line> to_lines(std::string_view markdown);

}  // namespace vesk::cli::tui::markdown
