// cli/repl.hpp — the line-mode shell: finishing the connection at start, the
// read loop (continuation, the short-input rule, the shell-command hint), the
// slash-command table with its connection gate, and the shell's own small
// commands (/quit, /help, /clear, /think, /debug, /set, /login).
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/completion.hpp"
#include "device_flow.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::repl {

// The steps of the start and of a chat turn that other modules own; the
// start-up sequence fills in those that are built. An unset step is skipped;
// without `establish_connection` the session counts as not connected.
struct ShellParts {
    std::function<bool(CliAgent&)> establish_connection;  // restores the last chat, syncs the configuration
    std::function<void(CliAgent&)> agent_browser;         // lets the user pick an agent
    std::function<void(CliAgent&)> onboarding;            // the first-run wizard
    std::function<void(CliAgent&)> persist_config;
    std::function<void(CliAgent&)> deployment_picker;
    std::function<void(CliAgent&)> sync_llm_config;       // throws VeskError on failure
    std::function<void(CliAgent&)> ensure_chat_session;
    std::function<void(CliAgent&)> show_startup_context;
    std::function<void(CliAgent&, std::string_view)> chat_turn;  // none: the streamed chat turn
    // The full-screen interface; its result is the shell's.
    std::function<int(std::shared_ptr<CliAgent>, bool connected)> run_full_screen;
};

// Runs the shell until the user leaves; returns the exit status (0 after
// /quit, end of input or an input error). Throws when the line editor
// cannot be set up.
int run(std::shared_ptr<CliAgent> agent, bool full_screen, const ShellParts& parts = {});

// What a dispatched input asks of the loop.
enum class Outcome {
    Done,        // handled; an empty line follows
    DoneTight,   // handled; no empty line follows
    Quit,        // leave the shell (goodbye already printed)
    PlainText,   // not a command: the chat path decides
};

// The shell's state that commands touch.
struct Shell {
    std::shared_ptr<CliAgent> agent;
    completion::CacheHandle cache;
    const ShellParts* parts = nullptr;
};

// Routes one trimmed, non-empty input. `connected`: the iteration's snapshot
// has a database URL. A command whose secret is the history's mask is
// refused before anything is sent.
Outcome dispatch(Shell& shell, std::string_view text, bool connected);
// `dispatch` where nothing else holds Ctrl-C (the full-screen view hands a
// command over): a Ctrl-C while it waits abandons it instead of ending the
// process.
Outcome dispatch_interruptible(Shell& shell, std::string_view text, bool connected);
// Whether the command table has a command for a trimmed input (connected or
// not): false for a chat message and for what `dispatch` answers as unknown.
bool knows(std::string_view text);

// Whether the short-input rule holds back a trimmed input (at most 2 bytes,
// first character neither a letter, a digit nor "/").
bool is_short_noise(std::string_view text);
std::string short_input_hint(std::string_view text);
std::string shell_command_hint(std::string_view text);
// "  chat:… · model · N collections · turn N" in dim; empty without parts.
std::string session_context_line(const std::optional<std::string>& chat_id, std::string_view model,
                                 size_t collections, uint32_t executions);

// Flips debug mode and moves the log threshold with it (on: DEBUG, off:
// INFO); returns the new value.
bool toggle_debug_mode_with_logging(CliAgent& agent);
std::string debug_lines(bool on);

// "/set <key> <value>": the usage text when no blank follows the key.
void cmd_set(CliAgent& agent, std::string_view arg);
// "/login": the device flow and session-token exchange again, with coloured
// progress; a failure is logged and printed in red, and the old token stays.
void cmd_login(CliAgent& agent, const device_flow::PollOptions& poll = {});

// The shell's sign-in progress on standard output, in colour.
struct StdoutColored {
    void show_device_code(std::string_view user_code, std::string_view url) const;
    void browser_opened(bool opened) const;
    void info(std::string_view message) const;
    void error(std::string_view message) const;
    void success(std::string_view message) const;
};
// The five lines of the device-code box (before framing).
std::string device_code_text(std::string_view user_code, std::string_view url, size_t width);

}  // namespace vesk::cli::repl
