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

// The line mode as the view uses it: `run` runs one slash command the way
// the line mode does, on the normal screen; `knows` says whether the line
// mode has a command for a line.
struct LineMode {
    std::function<void(std::string_view line)> run;
    std::function<bool(std::string_view line)> knows;
};

// Runs the view; 0 when the user left. Throws platform::term::TermError when
// the terminal cannot be set up or a redraw fails (the terminal is restored
// first). `connected`: a deployment is connected. A line the view cannot run
// (or whose words it does not read) that the line mode knows goes to
// `line_mode.run` with the view suspended; any other is answered in the view.
int run_app(std::shared_ptr<CliAgent> agent, bool connected, LineMode line_mode = {});

// The entries of the history file, oldest first (blank lines skipped); empty
// when there is none or it cannot be read.
std::vector<std::string> load_input_history();
std::vector<std::string> load_input_history(const std::filesystem::path& path);
// Adds the entries to the history file, leaving out "/config set" lines.
// Failures are silent.
void persist_new_input_history(const std::vector<std::string>& entries);
void persist_new_input_history(const std::filesystem::path& path, const std::vector<std::string>& entries);

}  // namespace vesk::cli::tui
