// cli/help.hpp — the /help reference screen of the line-mode shell: fixed
// sections of command forms with one-line descriptions.
#pragma once
#include <string>

namespace vesk::cli::help {

// The screen for a terminal of `width` columns (drawn at most 80 wide).
std::string help_text(size_t width);
// Prints it at the terminal's width.
void print_help();

}  // namespace vesk::cli::help
