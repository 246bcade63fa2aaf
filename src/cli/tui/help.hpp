// cli/tui/help.hpp — the view's /help: one table of the commands the view
// runs and those it hands to the line mode, laid out for the width it is
// shown in.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/tui/spans.hpp"

namespace vesk::cli::tui::help {

// One row of the help: a heading, a command and what it does, or a note.
struct Row {
    enum class Kind : uint8_t { Heading, Entry, Note };
    Kind kind = Kind::Entry;
    std::string_view form;  // Entry: the command as it is typed
    std::string_view text;
};

// Every row, in the order shown.
std::span<const Row> rows();

// The help as lines for `width` columns, to be wrapped at that width: one
// entry per line (a command too long for its column has its description on
// the next), the descriptions in one column with their wrapped rows under
// them; where the width leaves that column too little room, each
// description goes under its command.
std::vector<platform::tui::Line> lines(uint16_t width);

}  // namespace vesk::cli::tui::help
