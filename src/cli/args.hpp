// cli/args.hpp — the command line: whole-argument, case-sensitive matching
// (no `--x=y`, no combined short flags), and the help and version texts.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

struct CliArgs {
    bool help = false;
    bool version = false;
    bool login = false;
    bool classic = false;
    std::optional<std::string> command;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> profile;

    // The profile named by --profile, else "default".
    std::string effective_profile() const;
};

// `args` includes the program path at position 0. Unknown arguments are
// ignored; a value option takes the next argument whatever it looks like.
CliArgs parse_args(const std::vector<std::string>& args);

std::string usage_text();
std::string version_line();

// Full screen only when nothing was asked on the command line and both ends
// are terminals.
bool use_full_screen(const CliArgs& args, bool stdin_tty, bool stdout_tty);

}  // namespace vesk::cli
