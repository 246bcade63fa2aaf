// cli/layout.hpp — terminal width, centring, the start banner and closing
// line, /log line colouring and the check for lines that look like shell
// commands typed at the chat prompt.
#pragma once
#include <string>
#include <string_view>

namespace vesk::cli::layout {

// Columns of the first of stdout, stderr, stdin that is a terminal with a
// size; 80 when none is.
unsigned term_width();

// The text preceded by blanks to centre it in `width` columns; escape
// sequences ("\e … m") take no room.
std::string center(std::string_view text, size_t width);

std::string banner_text(size_t width);
void print_banner();
std::string goodbye_text(size_t width);
void print_goodbye();

// One line of the client's log ("[time] [LEVEL] [tag] message") in colour.
std::string colorize_log_line(std::string_view line);
// Highlights a leading "call:", "result:" or "routing:" and the success and
// failure words of a tool-call message.
std::string tint_action(std::string_view message, std::string_view tint);

// Whether an input line looks like a command meant for a shell ("ls -la",
// "git status"), not like a sentence ("make sure it works").
bool looks_like_shell_command(std::string_view line);

}  // namespace vesk::cli::layout
