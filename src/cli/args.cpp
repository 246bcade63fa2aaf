/*
 * Turns the raw argument list into a CliArgs record and supplies the help and version texts. Each
 * field is found by its own scan over the whole list, so the order of options does not matter and
 * no argument is used up. Nothing is rejected here; the record only says what was present, and
 * use_full_screen then decides between the two interfaces from it and the terminal state.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "config/build.hpp"

namespace vesk::cli {

namespace {

bool has_flag(const std::vector<std::string>& args, std::initializer_list<std::string_view> words) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return std::find(words.begin(), words.end(), a) != words.end();
    });
}

// First adjacent pair whose first element is one of the words; an option
// standing last has no value and counts as absent.
std::optional<std::string> value_of(const std::vector<std::string>& args,
                                    std::initializer_list<std::string_view> words) {
    // Writing the bound as `i + 1` keeps the value's index valid and also copes with an empty
    // list, where size() - 1 would wrap around. The first occurrence wins: "--model a --model b"
    // gives "a".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (std::find(words.begin(), words.end(), args[i]) != words.end()) return args[i + 1];
    return std::nullopt;
}

}  // namespace

std::string CliArgs::effective_profile() const { return profile.value_or("default"); }

CliArgs parse_args(const std::vector<std::string>& args) {
    CliArgs a;
    a.help = has_flag(args, {"-h", "--help"});
    a.version = has_flag(args, {"-V", "--version"});
    a.login = has_flag(args, {"login"});
    a.classic = has_flag(args, {"--classic"});
    a.command = value_of(args, {"-c", "--command"});
    a.model = value_of(args, {"--model"});
    a.provider = value_of(args, {"--provider"});
    a.profile = value_of(args, {"--profile"});
    return a;
}

// This is a format string: its one pair of braces takes the version, and a literal brace added to
// the text would have to be doubled.
std::string usage_text() {
    return fmt::format(
        "tovra-vesk-cli {} - Interactive CLI client for Tovra\n"
        "\n"
        "USAGE:\n"
        "    tovra-vesk-cli [OPTIONS] [COMMAND]\n"
        "\n"
        "COMMANDS:\n"
        "    login               Authenticate via Auth0 device flow\n"
        "\n"
        "OPTIONS:\n"
        "    -c, --command MSG   One-shot mode: send MSG, print response, exit\n"
        "                        (NOTE: all tool confirmations are auto-approved)\n"
        "    --model MODEL       Override LLM model\n"
        "    --provider PROVIDER Override LLM provider\n"
        "    --profile NAME      Credential profile (default: \"default\")\n"
        "    --classic           Use the classic line-mode REPL instead of the full-screen UI\n"
        "    --version, -V       Print version\n"
        "    --help, -h          Print this help\n"
        "\n"
        "Connects to a running Tovra Vesk server as an interactive client.\n"
        "Without -c, starts the interactive REPL.\n"
        "\n"
        "ENVIRONMENT:\n"
        "    VESK_API_URL          Direct vesk server URL (skips discovery)\n"
        "    APP_URL               tovra-app URL (for vesk server discovery)\n"
        "    API_BASE_URL          korvane URL (used by server mode)\n"
        "    AUTH0_CLIENT_ID       Auth0 client ID (required for login)\n"
        "    AUTH0_DOMAIN          Auth0 domain\n"
        "\n"
        "See .env.example for detailed descriptions.\n",
        config::build::version());
}

std::string version_line() { return fmt::format("tovra-vesk-cli {}\n", config::build::version()); }

// Tests whether a command was given, not what it holds, so even an empty -c message rules out the
// full screen.
bool use_full_screen(const CliArgs& args, bool stdin_tty, bool stdout_tty) {
    return !args.command && stdout_tty && !args.classic && stdin_tty;
}

}  // namespace vesk::cli
