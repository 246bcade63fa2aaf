// diag.hpp — diagnostic events (separate from the client's own log file):
// written to standard error, never standard output, so they cannot mix into a
// one-shot answer; discarded while the full-screen interface owns the terminal.
#pragma once
#include <optional>
#include <string_view>

namespace vesk::diag {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// The filter of a directive: a bare level name ("debug", "WARN", "off"), or
// the first bare level in a comma list ("info,foo=debug"); none when it holds
// no level.
std::optional<Level> parse_filter(std::string_view directive);

// Installs the process-wide writer once: filter from SPDLOG_LEVEL when set and
// valid, else LOG_LEVEL (default "error"); ANSI styling unless NO_COLOR is set
// to a non-empty value.
void init(bool discard);

void warn(std::string_view message);
void debug(std::string_view message);

}  // namespace vesk::diag
