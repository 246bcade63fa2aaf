// cli/tui/highlight.hpp — code blocks of the full-screen view in colour. One
// rule set per common language (a single regular expression whose named
// groups are the token kinds), one dark theme with its 256-colour fallback;
// any other language is shown plain.
#pragma once
#include <string_view>
#include <vector>

#include "platform/tui/spans.hpp"

namespace vesk::cli::tui::highlight {

// The code as styled lines, one per line of the code (a final line feed adds
// no line). `lang` is the fence's info word, in any letter case.
std::vector<platform::tui::Line> code_lines(std::string_view lang, std::string_view code);

// Whether a rule set exists for the language (aliases included).
bool known(std::string_view lang);

}  // namespace vesk::cli::tui::highlight
