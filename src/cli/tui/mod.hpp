// cli/tui/mod.hpp — the full-screen view seen from outside: `run_app` takes
// the terminal over, runs the event loop until the user leaves, restores the
// terminal and saves the lines entered to the input history shared with the
// line mode.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {
class CliAgent;
}

namespace vesk::cli::tui {

// Runs one slash command the way the line mode does, on the normal screen.
using LineCommand = std::function<void(std::string_view line)>;

// Runs the view; 0 when the user left. Throws platform::term::TermError when
// the terminal cannot be set up or a redraw fails (the terminal is restored
// first). `connected`: a deployment is connected. A command the view does not
// run itself yet goes to `line_command` with the view suspended; without it
// such a command is answered with a pointer to the line mode.
int run_app(std::shared_ptr<CliAgent> agent, bool connected, LineCommand line_command = {});

// The entries of the history file, oldest first (blank lines skipped); empty
// when there is none or it cannot be read.
std::vector<std::string> load_input_history();
std::vector<std::string> load_input_history(const std::filesystem::path& path);
// Adds the entries to the history file, leaving out "/config set" lines.
// Failures are silent.
void persist_new_input_history(const std::vector<std::string>& entries);
void persist_new_input_history(const std::filesystem::path& path, const std::vector<std::string>& entries);

// The body of the "help" overlay.
extern const std::string_view HELP_TEXT;

}  // namespace vesk::cli::tui
