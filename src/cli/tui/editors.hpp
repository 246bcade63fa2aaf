// cli/tui/editors.hpp — the back ends of the permission, configuration and
// collection editors: building each editor from the session, carrying each
// change it hands on to the server, and the commands that open them or make
// one change without them. Changes go to the server first; the session's own
// copy follows once the server took them, and levels and settings are saved
// by the line mode's own operations, so they outlive a restart.
#pragma once
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

PermsEditor build_perms_editor(const CliAgent& agent);
ConfigEditor build_config_editor(const CliAgent& agent);
// The error's display text when the collections cannot be listed.
std::expected<CollectionsView, std::string> build_collections_view(const CliAgent& agent);

// "/permissions set <arguments>".
void permissions_set(Agent& agent, UiSender& tx, std::string_view args);

// The editor commands (/permissions, /config, /collections and their
// subcommands handled here); false for any other command.
bool run_editor_command(Command& command, Agent& agent, UiSender& tx);

// The input line as drawn: the value of a "/config set" of a secret setting
// (an API key) is one star per character, so a key never shows while typed.
std::string masked_input(std::string_view input);

// Runs posted tasks one at a time, in the order posted, on a background
// thread, so that several quick changes in one editor reach the server in
// the order they were made.
class TaskLane {
public:
    void post(std::function<void()> task);

private:
    struct State {
        std::mutex mutex;
        std::deque<std::function<void()>> queue;
        bool running = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vesk::cli::tui::commands
