// cli/tui/cmd_memory.hpp — the full-screen view's memory and collection
// commands: one memory entry read, set or deleted; a collection added,
// dropped, its schema shown or its records paged through. The line mode's
// back ends do the work; these only report through interface events.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/commands.hpp"

namespace vesk::cli::tui::commands {

// Whether the view runs the kind: one of these commands, or the memory list.
bool is_memory_command(CommandKind kind);
// Runs it; false for any other kind.
bool run_memory_command(Command& c, Agent& agent, UiSender& tx);

// A browsed page as shown: "{name} · records {skip}–{skip+n}" and one
// compact JSON line per record.
std::string browse_title(std::string_view name, uint64_t skip, size_t count);
std::string browse_body(const std::vector<Json>& records);

}  // namespace vesk::cli::tui::commands
