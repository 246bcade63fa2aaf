// cli/tui/stream.hpp — one chat turn of the full-screen view, run as a
// background task: it opens the session's stream and turns its events into
// interface events, asks the view about tool calls that need consent, and
// always ends with TurnDone or TurnError, so the view never waits on a turn
// that is gone.
#pragma once
#include <memory>
#include <stop_token>
#include <string>

#include "cli/tui/app.hpp"

namespace vesk {
class CliAgent;
}

namespace vesk::cli::tui::stream {

// Tools whose "allow always" is taken as "allow once".
bool is_destructive(std::string_view tool);

void drive_chat(std::string message, std::shared_ptr<CliAgent> agent, UiSender tx, std::stop_token cancel);

}  // namespace vesk::cli::tui::stream
